#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace lumecta::shell {

// One image of an icon file: straight (not premultiplied) RGBA, rows top to bottom.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes every image of an ICO file whose images are 32-bit uncompressed bitmaps
// (the form our artwork uses). Anything else, or a file whose entries point
// outside it, is an error.
Result<std::vector<IconImage>> decode_ico(std::span<const unsigned char> file);

}  // namespace lumecta::shell
