/*
 * Validates UTF-8 in one pass over the bytes, stopping at the first byte that cannot start or
 * continue a well-formed sequence. is_valid_utf8 compares that prefix length with the whole size.
 * to_valid_utf8 repeats the scan on whatever follows each bad byte.
 */
#include "utils/files/utf8.h"

#include <cstdint>
#include <cstring>

namespace lumecta::files {

std::size_t valid_utf8_prefix(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Plain ASCII goes eight bytes at a time.
        if (i + 8 <= size) {
            std::uint64_t chunk;
            std::memcpy(&chunk, bytes + i, 8);
            // Masking the top bit of all eight bytes gives zero only when every byte is below
            // 0x80, so the whole chunk is ASCII; otherwise the bytes are checked one by one from
            // i.
            if ((chunk & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        // This is the allowed range of the first continuation byte. Only the leads E0, ED, F0 and
        // F4 narrow it, and any later continuation byte always takes 80 to BF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;  // overlong below U+0800
            if (lead == 0xED)
                high = 0x9F;  // UTF-16 surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;  // overlong below U+10000
            if (lead == 0xF4)
                high = 0x8F;  // above U+10FFFF
        } else {
            // Continuation bytes met as a lead (80 to BF), C0, C1 and F5 to FF never start a
            // sequence.
            return i;
        }
        if (i + length > size)
            return i;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return i;
        for (std::size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
                return i;
        i += length;
    }
    return size;
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const std::size_t valid = valid_utf8_prefix(text);
        out.append(text.substr(0, valid));
        if (valid == text.size())
            return out;
        out += "\xEF\xBF\xBD";
        // Only the bad byte is dropped, so each byte of a broken sequence gets its own U+FFFD:
        // with "\xE2\x82" the scan fails at 0, then the lone 0x82 fails too, giving two
        // replacement characters.
        text.remove_prefix(valid + 1);
    }
}

}  // namespace lumecta::files
