/*
 * Renders a PDF file page by page with Poppler and gives each page to the caller's callback as a
 * base64 data URL of a binary PNM picture. `render_pdf_pages` refuses a file that cannot be opened
 * or is locked before any page, then renders pages in order. It ends with an error at the first
 * page that cannot be created or rendered, and stops quietly when the callback answers false.
 * `pnm_data_url` copies only the pixel bytes of each row into a P6 header.
 */
#include "utils/ocr_cli/pdf_pages.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "common/base64.h"

namespace lumecta::ocr_cli {
namespace {

constexpr double kDotsPerInch = 300;
constexpr double kMaxPagePixels = 40'000'000;

// The page as a data URL of a binary PNM picture, which the recognizer reads without
// the cost of compressing it first.
std::string pnm_data_url(const poppler::image& picture) {
    const int width = picture.width();
    const int height = picture.height();
    // P6 means binary RGB: a header giving width, height and the 255 maximum sample, then exactly
    // 3 bytes per pixel, row after row.
    std::string pnm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    pnm.reserve(pnm.size() + static_cast<std::size_t>(width) * height * 3);
    const char* data = picture.const_data();
    // Rows are copied one at a time because `bytes_per_row` may include padding, and only the
    // first width × 3 bytes of each row are pixels.
    for (int row = 0; row < height; ++row)
        pnm.append(data + static_cast<std::ptrdiff_t>(row) * picture.bytes_per_row(),
                   static_cast<std::size_t>(width) * 3);
    std::string url = "data:image/x-portable-pixmap;base64,";
    // Reserving the encoded size lets the base64 text append without the string growing again.
    url.reserve(url.size() + base64_encoded_size(pnm.size()));
    base64_encode_append(pnm, url);
    return url;
}

}  // namespace

Status render_pdf_pages(const std::string& path, const PageFn& on_page) {
    // Poppler reports every damaged object on standard error; here a damaged file is
    // one error line of our own.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document)
        return make_error("not a PDF file that can be read");
    if (document->is_locked())
        return make_error("the PDF is protected by a password");

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    // The RGB24 format gives the 3 bytes per pixel that `pnm_data_url` assumes.
    renderer.set_image_format(poppler::image::format_rgb24);
    for (int index = 0; index < document->pages(); ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page)
            return make_error("page " + std::to_string(index + 1) + " cannot be read");
        const auto box = page->page_rect();
        // The floor keeps the quotient finite for a page box of zero area.
        const double points = std::max(1.0, box.width() * box.height());
        // Example: A4 is 595 × 842 points, about 501,000 square points; 72 × √(40e6 / 501e3) ≈
        // 643, so 300 wins. A 2384 × 3370 point page gives about 161 dpi, roughly 5330 × 7540
        // pixels, just under the cap.
        const double dpi = std::min(kDotsPerInch, 72 * std::sqrt(kMaxPagePixels / points));
        const poppler::image picture = renderer.render_page(page.get(), dpi, dpi);
        if (!picture.is_valid() || picture.width() <= 0 || picture.height() <= 0)
            return make_error("page " + std::to_string(index + 1) + " cannot be rendered");
        // Pages are numbered from 1. A false answer ends the loop and the result is still success.
        if (!on_page(index + 1, pnm_data_url(picture)))
            break;
    }
    // A document with no pages reaches here without calling `on_page`.
    return ok_status();
}

}  // namespace lumecta::ocr_cli
