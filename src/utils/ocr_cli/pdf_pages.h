#pragma once

#include <functional>
#include <string>

#include "common/result.h"

namespace lumecta::ocr_cli {

// Renders each page of a PDF file as a picture for recognition, one after the other:
// `on_page` gets the page number (from 1) and the page as a data URL, and may stop the
// rendering by answering false. Pages are rendered at 300 dots per inch, less for a
// page so large that it would exceed 40 million pixels. A file that is no PDF, is
// damaged or is protected by a password is an error before any page.
using PageFn = std::function<bool(int page, const std::string& data_url)>;
Status render_pdf_pages(const std::string& path, const PageFn& on_page);

}  // namespace lumecta::ocr_cli
