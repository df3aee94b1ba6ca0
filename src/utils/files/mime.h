#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumecta::files {

// The media type used when no known format matches (also for empty content).
inline constexpr std::string_view kUnknownMime = "application/octet-stream";

// The media type of `content` judged by its leading bytes only (never by a
// file name). The table of known formats is tried in a fixed order and the
// first match wins, so more specific formats sit before the containers they
// share a signature with (office documents and EPUB before ZIP, Canon raw before
// TIFF, Opus before Ogg). Text formats such as SVG are not recognised, so an SVG
// file never gets an `image/` type.
std::string_view detect_mime(std::string_view content);

// `content` as a data URL: "data:", its detected media type, ";base64," and the
// standard Base64 of the bytes, built with a single allocation.
std::string data_url_of(std::string_view content);

// How many formats the table knows.
std::size_t mime_table_size();

}  // namespace lumecta::files
