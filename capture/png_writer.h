#pragma once

#include <optional>
#include <string>

#include "backend.h"

namespace lumecta::screencapture {

// The picture as an 8-bit RGB PNG file, or nothing when encoding fails.
std::optional<std::string> encode_png(const Picture& picture);

}  // namespace lumecta::screencapture
