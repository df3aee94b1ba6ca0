/*
 * Reads an ICO file's little-endian directory, checks that each entry's bitmap lies inside the
 * file and is 32-bit uncompressed, and converts it to top-down RGBA.
 */
#include "shell/tray_ico.h"

#include <string>

namespace lumecta::shell {
namespace {

// Little-endian reads. The caller must keep at + 1 (u16) or at + 3 (u32) inside the span.
std::uint32_t u16(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}
std::uint32_t u32(std::span<const unsigned char> b, std::size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

}  // namespace

Result<std::vector<IconImage>> decode_ico(std::span<const unsigned char> file) {
    // The ICO header is a zero reserved word, type 1 for icons, then the image count, followed by
    // 16-byte directory entries.
    if (file.size() < 6 || u16(file, 0) != 0 || u16(file, 2) != 1)
        return make_error("not an icon file");
    std::size_t count = u16(file, 4);
    if (file.size() < 6 + count * 16)
        return make_error("icon directory cut short");
    std::vector<IconImage> images;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = 6 + i * 16;
        std::size_t size = u32(file, entry + 8);
        std::size_t offset = u32(file, entry + 12);
        // Compares against what is left after offset instead of computing offset + size, which
        // could wrap. The 40-byte minimum covers every header field read below.
        if (offset > file.size() || size > file.size() - offset || size < 40)
            return make_error("icon image " + std::to_string(i) + " lies outside the file");
        auto dib = file.subspan(offset, size);
        int width = static_cast<int>(u32(dib, 4));
        // The bitmap's height counts the colour rows and the mask rows.
        int height = static_cast<int>(u32(dib, 8)) / 2;
        std::uint32_t header = u32(dib, 0);
        // The bit count at byte 14 must be 32 and the compression at byte 16 must be 0, meaning
        // uncompressed.
        if (u16(dib, 14) != 32 || u32(dib, 16) != 0 || width <= 0 || height <= 0 || width > 1024 || height > 1024)
            return make_error("icon image " + std::to_string(i) + " is not an uncompressed 32-bit bitmap");
        std::size_t row = static_cast<std::size_t>(width) * 4;
        // Example: a 16x16 image has a height field of 32 and rows of 64 bytes. With a 40-byte
        // header it needs at least 40 + 64 * 16 = 1064 bytes. The mask rows after the colour rows
        // are never read.
        if (dib.size() < header + row * static_cast<std::size_t>(height))
            return make_error("icon image " + std::to_string(i) + " is cut short");
        IconImage image{width, height, std::vector<std::uint8_t>(row * static_cast<std::size_t>(height))};
        for (int y = 0; y < height; ++y) {
            // Bitmap rows run bottom to top, pixels as blue, green, red, alpha.
            auto src = dib.subspan(header + row * static_cast<std::size_t>(height - 1 - y), row);
            std::uint8_t* dst = image.rgba.data() + row * static_cast<std::size_t>(y);
            for (int x = 0; x < width; ++x) {
                // Blue and red swap places, while green and alpha are copied unchanged.
                dst[x * 4 + 0] = src[x * 4 + 2];
                dst[x * 4 + 1] = src[x * 4 + 1];
                dst[x * 4 + 2] = src[x * 4 + 0];
                dst[x * 4 + 3] = src[x * 4 + 3];
            }
        }
        images.push_back(std::move(image));
    }
    return images;
}

}  // namespace lumecta::shell
