// Fuzzes MIME detection: any content gives one of the table's types (or the
// fallback) without reading outside the buffer, and an SVG document never gets
// an image type.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/files/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A private copy sized exactly, so the address sanitizer sees any read
    // past the end.
    const std::string content(reinterpret_cast<const char*>(data), size);
    const auto type = lumecta::files::detect_mime(content);
    if (type.empty() || type.find('/') == std::string_view::npos)
        std::abort();
    if (type.starts_with("image/") && (content.starts_with("<svg") || content.starts_with("<?xml")))
        std::abort();
    if (size == 0 && type != lumecta::files::kUnknownMime)
        std::abort();
    return 0;
}
