#include "utils/ocr/picture_file.h"

#include <cstdint>
#include <set>

#include <leptonica/allheaders.h>

namespace lumecta::ocr {
namespace {

// Little- and big-endian unsigned reads; every caller checks the bounds first.
std::uint64_t read_le(std::string_view b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint64_t read_be(std::string_view b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

bool fits(std::string_view b, std::size_t at, std::uint64_t length) {
    return at <= b.size() && length <= b.size() - at;
}

Error broken(std::string_view format) {
    return make_error("the " + std::string(format) + " picture is damaged and cannot be decoded");
}

void add_frame(PictureLayout& layout, std::uint64_t width, std::uint64_t height) {
    // Sides beyond 2^31 would overflow the sums below; they are refused later anyway.
    width = std::min<std::uint64_t>(width, 1u << 31);
    height = std::min<std::uint64_t>(height, 1u << 31);
    if (layout.frames == 0) {
        layout.width = static_cast<int>(std::min<std::uint64_t>(width, 1u << 30));
        layout.height = static_cast<int>(std::min<std::uint64_t>(height, 1u << 30));
    }
    ++layout.frames;
    layout.all_pixels += static_cast<long long>(std::min<std::uint64_t>(width * height, 1ull << 62));
    layout.all_pixels = std::min(layout.all_pixels, 1ll << 62);
}

// GIF: the logical screen, then blocks up to the trailer: extensions and images,
// each image's data in length-prefixed sub-blocks. Decoders read every image, so a
// file of several is cut down to its first.
Result<PictureLayout> gif_layout(std::string_view b) {
    if (!fits(b, 0, 13))
        return broken("GIF");
    PictureLayout layout;
    layout.frames = 0;
    const auto screen_width = read_le(b, 6, 2), screen_height = read_le(b, 8, 2);
    std::size_t pos = 13;
    if (b[10] & 0x80)
        pos += 3u << ((b[10] & 7) + 1);
    std::size_t first_end = 0;
    auto skip_sub_blocks = [&]() {
        while (pos < b.size()) {
            const auto length = static_cast<unsigned char>(b[pos++]);
            if (length == 0)
                return true;
            pos += length;
        }
        return false;
    };
    while (pos < b.size() && b[pos] != 0x3b) {
        if (b[pos] == 0x21) {
            pos += 2;
            if (!skip_sub_blocks())
                break;
        } else if (b[pos] == 0x2c) {
            if (!fits(b, pos, 10))
                break;
            add_frame(layout, read_le(b, pos + 5, 2), read_le(b, pos + 7, 2));
            const auto packed = static_cast<unsigned char>(b[pos + 9]);
            pos += 10;
            if (packed & 0x80)
                pos += 3u << ((packed & 7) + 1);
            pos += 1;  // the smallest code size of the image's compressed data
            if (!skip_sub_blocks())
                break;
            if (layout.frames == 1)
                first_end = pos;
        } else {
            break;
        }
    }
    if (layout.frames == 0)
        return broken("GIF");
    // The picture a decoder makes covers the logical screen when that is larger.
    layout.width = std::max<int>(layout.width, static_cast<int>(screen_width));
    layout.height = std::max<int>(layout.height, static_cast<int>(screen_height));
    layout.all_pixels = std::max<long long>(layout.all_pixels, static_cast<long long>(screen_width * screen_height));
    if (layout.frames > 1 && first_end > 0) {
        layout.first_frame.reserve(first_end + 1);
        layout.first_frame.append(b.substr(0, first_end));
        layout.first_frame += '\x3b';
    }
    return layout;
}

// PNG: chunks of length, type, data and check value. The header gives the picture
// decoders read; an animated PNG adds an animation chunk and one frame control per
// frame, which this reader counts but no decoder here draws.
Result<PictureLayout> png_layout(std::string_view b) {
    PictureLayout layout;
    layout.frames = 0;
    std::size_t pos = 8;
    bool header = false, image_data = false;
    long long animation_pixels = 0;
    int animation_frames = 0;
    bool default_is_frame = false;
    while (fits(b, pos, 8)) {
        const auto length = read_be(b, pos, 4);
        const std::string_view type = b.substr(pos + 4, 4);
        if (!fits(b, pos + 8, length + 4)) {
            // A file cut short after its image data is left to the decoder to judge.
            if (header && image_data)
                break;
            return broken("PNG");
        }
        const std::size_t data = pos + 8;
        if (type == "IHDR" && length >= 8) {
            add_frame(layout, read_be(b, data, 4), read_be(b, data + 4, 4));
            header = true;
        } else if (type == "fcTL" && length >= 12) {
            const auto w = std::min<std::uint64_t>(read_be(b, data + 4, 4), 1u << 31);
            const auto h = std::min<std::uint64_t>(read_be(b, data + 8, 4), 1u << 31);
            if (!image_data && animation_frames == 0)
                default_is_frame = true;
            ++animation_frames;
            animation_pixels = std::min<long long>(animation_pixels + static_cast<long long>(w * h), 1ll << 62);
        } else if (type == "IDAT") {
            image_data = true;
        } else if (type == "IEND") {
            break;
        }
        pos = data + length + 4;
    }
    if (!header)
        return broken("PNG");
    if (animation_frames > 0) {
        // The default picture is either the animation's first frame or one more picture.
        layout.frames = animation_frames + (default_is_frame ? 0 : 1);
        layout.all_pixels = std::min<long long>((default_is_frame ? 0 : layout.all_pixels) + animation_pixels, 1ll << 62);
    }
    return layout;
}

// TIFF: a chain of directories, one per page, each a list of tagged entries; the
// width (tag 256) and length (tag 257) of every page are summed. Decoders here read
// the first page only.
Result<PictureLayout> tiff_layout(std::string_view b) {
    if (!fits(b, 0, 8))
        return broken("TIFF");
    const bool little = b[0] == 'I';
    auto read = [&](std::size_t at, int bytes) { return little ? read_le(b, at, bytes) : read_be(b, at, bytes); };
    const bool big = read(2, 2) == 43;
    if (big && !fits(b, 0, 16))
        return broken("TIFF");
    PictureLayout layout;
    layout.frames = 0;
    std::uint64_t offset = big ? read(8, 8) : read(4, 4);
    std::set<std::uint64_t> seen;
    const std::size_t count_size = big ? 8 : 2, entry_size = big ? 20 : 12, next_size = big ? 8 : 4;
    while (offset != 0) {
        if (!seen.insert(offset).second || !fits(b, offset, count_size))
            return broken("TIFF");
        const std::uint64_t count = read(offset, static_cast<int>(count_size));
        const std::size_t entries = offset + count_size;
        if (count > b.size() / entry_size || !fits(b, entries, count * entry_size + next_size))
            return broken("TIFF");
        std::uint64_t width = 0, height = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::size_t entry = entries + i * entry_size;
            const auto tag = read(entry, 2), type = read(entry + 2, 2);
            const std::size_t value = entry + (big ? 12 : 8);
            // SHORT, LONG or (big files only) LONG8 values sit in the entry itself.
            std::uint64_t v = type == 3 ? read(value, 2) : type == 4 ? read(value, 4) : (big && type == 16) ? read(value, 8) : 0;
            if (tag == 256)
                width = v;
            else if (tag == 257)
                height = v;
        }
        add_frame(layout, width, height);
        offset = read(entries + count * entry_size, static_cast<int>(next_size));
    }
    if (layout.frames == 0)
        return broken("TIFF");
    return layout;
}

// The RIFF chunk of `fourcc` holding `payload`, padded to an even length.
std::string riff_chunk(std::string_view fourcc, std::string_view payload) {
    std::string chunk(fourcc);
    for (int i = 0; i < 4; ++i)
        chunk += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
    chunk.append(payload);
    if (payload.size() % 2)
        chunk += '\0';
    return chunk;
}

// WebP: a RIFF file of chunks. A still picture holds one VP8 (lossy) or VP8L
// (lossless) chunk, optionally after an extended header (VP8X) giving the canvas;
// an animation holds one ANMF chunk per frame, which the still decoder refuses, so
// the first frame is rewritten as a still picture of its own.
Result<PictureLayout> webp_layout(std::string_view b) {
    PictureLayout layout;
    layout.frames = 0;
    std::uint64_t canvas_width = 0, canvas_height = 0;
    std::string first_frame_chunks;
    std::size_t pos = 12;
    while (fits(b, pos, 8)) {
        const std::string_view type = b.substr(pos, 4);
        const auto length = read_le(b, pos + 4, 4);
        const std::size_t data = pos + 8;
        if (!fits(b, data, length))
            return broken("WebP");
        const std::string_view payload = b.substr(data, length);
        if (type == "VP8X" && length >= 10) {
            canvas_width = read_le(b, data + 4, 3) + 1;
            canvas_height = read_le(b, data + 7, 3) + 1;
        } else if (type == "VP8 " && length >= 10 && layout.frames == 0 && first_frame_chunks.empty()) {
            add_frame(layout, read_le(b, data + 6, 2) & 0x3fff, read_le(b, data + 8, 2) & 0x3fff);
        } else if (type == "VP8L" && length >= 5 && layout.frames == 0 && first_frame_chunks.empty()) {
            const auto bits = read_le(b, data + 1, 4);
            add_frame(layout, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
        } else if (type == "ANMF" && length >= 16) {
            add_frame(layout, read_le(b, data + 6, 3) + 1, read_le(b, data + 9, 3) + 1);
            if (layout.frames == 1) {
                // The frame's own chunks (ALPH, VP8, VP8L) follow its 16-byte header.
                first_frame_chunks = std::string(payload.substr(16));
            }
        }
        pos = data + length + (length % 2);
    }
    if (layout.frames == 0)
        return broken("WebP");
    if (canvas_width > 0 && !first_frame_chunks.empty()) {
        std::string body = "WEBP";
        if (first_frame_chunks.starts_with("ALPH")) {
            // Alpha beside a lossy frame needs the extended header saying so.
            std::string header(10, '\0');
            header[0] = 0x10;
            for (int i = 0; i < 3; ++i) {
                header[4 + i] = static_cast<char>(((layout.width - 1) >> (8 * i)) & 0xff);
                header[7 + i] = static_cast<char>(((layout.height - 1) >> (8 * i)) & 0xff);
            }
            body += riff_chunk("VP8X", header);
        }
        body += first_frame_chunks;
        layout.first_frame = riff_chunk("RIFF", body);
    }
    if (canvas_width > 0) {
        layout.all_pixels = std::max<long long>(layout.all_pixels, static_cast<long long>(canvas_width * canvas_height));
        layout.width = std::max<int>(layout.width, static_cast<int>(canvas_width));
        layout.height = std::max<int>(layout.height, static_cast<int>(canvas_height));
    }
    return layout;
}

std::string size_text(long long width, long long height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

}  // namespace

void PixDeleter::operator()(Pix* pix) const { pixDestroy(&pix); }

Result<PictureLayout> read_layout(std::string_view b) {
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a"))
        return gif_layout(b);
    if (b.starts_with("\x89PNG\r\n\x1a\n"))
        return png_layout(b);
    if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4)) ||
        b.starts_with(std::string_view("II+\0", 4)) || b.starts_with(std::string_view("MM\0+", 4)))
        return tiff_layout(b);
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP")
        return webp_layout(b);
    PictureLayout none;
    none.frames = 0;
    return none;
}

Result<PixPtr> decode_picture(std::string_view bytes, long long max_pixels) {
    // Leptonica reports every picture it cannot read on standard error; here such a
    // picture is an ordinary error with its own text.
    static const bool quiet = (setMsgSeverity(L_SEVERITY_NONE), true);
    (void)quiet;
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    auto layout = read_layout(bytes);
    if (!layout)
        return make_error(layout.error());
    if (layout->frames == 0) {
        // Every other format's header reader reads the header only.
        l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
        if (pixReadHeaderMem(data, bytes.size(), &format, &width, &height, &bps, &spp, &colormap) != 0)
            return make_error("the data URL does not hold a picture that can be decoded");
        layout->width = width;
        layout->height = height;
        layout->frames = 1;
        layout->all_pixels = static_cast<long long>(width) * height;
    }
    if (layout->width <= 0 || layout->height <= 0)
        return make_error("the picture has no pixels");
    const long long first = static_cast<long long>(layout->width) * layout->height;
    if (first > max_pixels || layout->width > kMaxSide || layout->height > kMaxSide)
        return make_error("the picture is too large to recognise (" + size_text(layout->width, layout->height) +
                          "; at most 50 million pixels and 32767 on a side)");
    if (layout->all_pixels > max_pixels)
        return make_error("the picture is too large to recognise (" + std::to_string(layout->frames) +
                          " frames, the first of " + size_text(layout->width, layout->height) +
                          "; at most 50 million pixels in all frames together)");

    const std::string_view decoded = layout->first_frame.empty() ? bytes : std::string_view(layout->first_frame);
    PixPtr pix(pixReadMem(reinterpret_cast<const l_uint8*>(decoded.data()), decoded.size()));
    if (!pix)
        return make_error("the data URL does not hold a picture that can be decoded");
    // The decoder's picture must be the one the structure described.
    if (static_cast<long long>(pixGetWidth(pix.get())) * pixGetHeight(pix.get()) > max_pixels)
        return make_error("the picture is too large to recognise");
    return pix;
}

}  // namespace lumecta::ocr
