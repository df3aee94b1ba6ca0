#pragma once

// Picture files that are small on disk and huge once decoded, made the way a
// hostile or careless sender would make them: GIFs whose compressed data really
// holds every pixel (a run of one colour compresses about a thousand times), and
// PNG, TIFF and WebP files whose structure declares many large frames or pages.
// Used by the tests (refused with a clear error) and the benchmark (refused in
// milliseconds, with little memory).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumecta::test {

namespace bombs_detail {

inline void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

inline void put_be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Writes codes of growing width, least significant bit first, as GIF packs them.
class BitWriter {
public:
    void put(unsigned code, int width) {
        m_bits |= static_cast<std::uint64_t>(code) << m_count;
        m_count += width;
        while (m_count >= 8) {
            m_bytes += static_cast<char>(m_bits & 0xff);
            m_bits >>= 8;
            m_count -= 8;
        }
    }
    std::string finish() {
        if (m_count > 0)
            m_bytes += static_cast<char>(m_bits & 0xff);
        return std::move(m_bytes);
    }

private:
    std::string m_bytes;
    std::uint64_t m_bits = 0;
    int m_count = 0;
};

// The LZW data of `pixels` pixels of colour 0 with a code size of 2, exactly as a
// GIF encoder writes it: each code stands for a run one longer than the last, the
// table is cleared when it is full. Computed run by run, so a billion pixels take
// milliseconds.
inline std::string constant_lzw(std::uint64_t pixels) {
    constexpr unsigned kClear = 4, kEnd = 5, kFirst = 6, kTableFull = 4095;
    BitWriter writer;
    int width = 3;
    unsigned next = kFirst;
    std::vector<unsigned> code_of_run(4097, 0);  // code_of_run[1] = 0, the colour itself
    std::uint64_t longest = 1;
    auto output = [&](unsigned code) {
        writer.put(code, width);
        if (next >= (1u << width) && code <= kTableFull && width < 12)
            ++width;
    };
    output(kClear);
    std::uint64_t left = pixels;
    while (left > 0) {
        const std::uint64_t run = std::min(longest, left);
        output(code_of_run[run]);
        left -= run;
        if (left == 0)
            break;
        if (next >= kTableFull) {
            output(kClear);
            next = kFirst;
            width = 3;
            longest = 1;
        } else {
            code_of_run[run + 1] = next++;
            longest = run + 1;
        }
    }
    output(kEnd);
    return writer.finish();
}

inline std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void png_chunk(std::string& out, const std::string& type, const std::string& data) {
    put_be(out, data.size(), 4);
    out += type + data;
    put_be(out, crc32(type + data), 4);
}

inline std::string riff_chunk(const std::string& fourcc, const std::string& data) {
    std::string out = fourcc;
    put_le(out, data.size(), 4);
    out += data;
    if (data.size() % 2)
        out += '\0';
    return out;
}

}  // namespace bombs_detail

// A GIF of `frames` frames of width x height pixels, each with complete image data.
inline std::string gif_bomb(unsigned width, unsigned height, int frames) {
    using namespace bombs_detail;
    std::string out = "GIF89a";
    put_le(out, width, 2);
    put_le(out, height, 2);
    out += '\x91';  // a global table of four colours
    out += '\0';
    out += '\0';
    out += std::string("\xff\xff\xff\0\0\0\xff\0\0\0\xff\0", 12);
    if (frames > 1)
        out += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\0\0\0", 19);
    const std::string data = constant_lzw(static_cast<std::uint64_t>(width) * height);
    for (int f = 0; f < frames; ++f) {
        out += std::string("\x21\xf9\x04\x04\x0a\0\0\0", 8);  // 0.1 s per frame
        out += '\x2c';
        put_le(out, 0, 4);
        put_le(out, width, 2);
        put_le(out, height, 2);
        out += '\0';
        out += '\x02';
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            out += static_cast<char>(n);
            out.append(data, at, n);
        }
        out += '\0';
    }
    out += '\x3b';
    return out;
}

// An animated PNG of `frames` frames of width x height pixels.
inline std::string apng_bomb(unsigned width, unsigned height, int frames) {
    using namespace bombs_detail;
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_be(header, width, 4);
    put_be(header, height, 4);
    header += std::string("\x08\x02\0\0\0", 5);
    png_chunk(out, "IHDR", header);
    std::string animation;
    put_be(animation, static_cast<unsigned>(frames), 4);
    put_be(animation, 0, 4);
    png_chunk(out, "acTL", animation);
    unsigned sequence = 0;
    for (int f = 0; f < frames; ++f) {
        std::string control;
        put_be(control, sequence++, 4);
        put_be(control, width, 4);
        put_be(control, height, 4);
        put_be(control, 0, 8);
        put_be(control, 1, 2);
        put_be(control, 10, 2);
        control += std::string(2, '\0');
        png_chunk(out, "fcTL", control);
        const std::string pixels("\x78\x9c\x03\0\0\0\0\x01", 8);
        if (f == 0) {
            png_chunk(out, "IDAT", pixels);
        } else {
            std::string frame;
            put_be(frame, sequence++, 4);
            png_chunk(out, "fdAT", frame + pixels);
        }
    }
    png_chunk(out, "IEND", "");
    return out;
}

// A little-endian TIFF of `pages` pages of width x height grey pixels.
inline std::string tiff_bomb(unsigned width, unsigned height, int pages) {
    using namespace bombs_detail;
    std::string out = std::string("II*\0", 4);
    put_le(out, 8, 4);
    constexpr int kEntries = 8;
    for (int p = 0; p < pages; ++p) {
        const std::size_t here = out.size();
        const std::size_t next = p + 1 < pages ? here + 2 + kEntries * 12 + 4 : 0;
        put_le(out, kEntries, 2);
        const std::array<std::array<std::uint32_t, 4>, kEntries> entries = {{
            {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 1},
            {262, 3, 1, 1}, {273, 4, 1, 8}, {278, 4, 1, height}, {279, 4, 1, width * height},
        }};
        for (const auto& [tag, type, count, value] : entries) {
            put_le(out, tag, 2);
            put_le(out, type, 2);
            put_le(out, count, 4);
            put_le(out, value, 4);
        }
        put_le(out, next, 4);
    }
    return out;
}

// An animated WebP of `frames` lossless frames of width x height pixels.
inline std::string webp_bomb(unsigned width, unsigned height, int frames) {
    using namespace bombs_detail;
    std::string extended(1, '\x02');  // animation
    extended += std::string(3, '\0');
    put_le(extended, width - 1, 3);
    put_le(extended, height - 1, 3);
    std::string body = "WEBP" + riff_chunk("VP8X", extended) + riff_chunk("ANIM", std::string(6, '\0'));
    std::string lossless(1, '\x2f');
    put_le(lossless, (width - 1) | ((height - 1) << 14), 4);
    lossless += std::string(8, '\0');
    for (int f = 0; f < frames; ++f) {
        std::string frame;
        put_le(frame, 0, 6);
        put_le(frame, width - 1, 3);
        put_le(frame, height - 1, 3);
        put_le(frame, 100, 3);
        frame += '\0';
        body += riff_chunk("ANMF", frame + riff_chunk("VP8L", lossless));
    }
    return riff_chunk("RIFF", body);
}

}  // namespace lumecta::test
