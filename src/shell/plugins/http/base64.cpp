/*
 * Encodes bytes to standard padded Base64 and decodes it back. The decoder looks each character up
 * in a 256-entry table built at compile time from the alphabet.
 */
#include "shell/plugins/http/base64.h"

#include <array>
#include <cstdint>

namespace lumecta::http {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the 64-character alphabet, '=' included, maps to -1, which the decoder treats
// as invalid.
constexpr std::array<int8_t, 256> make_reverse_table() {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
}

constexpr auto kReverse = make_reverse_table();

}  // namespace

// Each full group of three bytes becomes four characters: "Man" (0x4D616E) gives "TWFu". A tail of
// one byte gets two characters and "==", and a tail of two bytes gets three and "=", so "M" gives
// "TQ==".
std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) |
                           (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint32_t(uint8_t(bytes[i + 2]));
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Padding may only close the text, and never more of it than a group allows.
    std::size_t padding = 0;
    // At most two '=' are stripped; a third stays in the text and fails the table lookup.
    while (!text.empty() && text.back() == '=' && padding < 2) {
        text.remove_suffix(1);
        ++padding;
    }
    // A lone leftover character carries only 6 bits, never a whole byte, so a length of 4n+1 is
    // refused. When padding is present, characters plus '=' must fill whole groups, so "TQ=" fails
    // while "TQ==" and "TQ" both give "M".
    if (text.size() % 4 == 1 || (padding > 0 && (text.size() + padding) % 4 != 0)) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int8_t value = kReverse[static_cast<unsigned char>(c)];
        if (value < 0) {
            return std::nullopt;
        }
        // Older bits shift out of the 32-bit buffer harmlessly, since bits never exceeds 12 before
        // a byte is taken.
        buffer = (buffer << 6) | uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace lumecta::http
