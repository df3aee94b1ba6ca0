#include "common/base64.h"

#include <array>
#include <cstdint>

namespace lumecta {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: the encoder then needs two table
// reads per three input bytes, which keeps it faster than the usual per-character
// loop on large files.
struct PairTable {
    std::array<std::uint16_t, 4096> pairs{};
    constexpr PairTable() {
        for (unsigned i = 0; i < 4096; ++i) {
            const auto high = static_cast<std::uint8_t>(kAlphabet[i >> 6]);
            const auto low = static_cast<std::uint8_t>(kAlphabet[i & 63]);
            // Stored in memory order: the first character at the lower address.
            pairs[i] = static_cast<std::uint16_t>(high | (low << 8));
        }
    }
};
constexpr PairTable kPairs;

constexpr std::uint8_t kInvalid = 0xFF;

struct DecodeTable {
    std::array<std::uint8_t, 256> values{};
    constexpr DecodeTable() {
        for (auto& value : values)
            value = kInvalid;
        for (unsigned i = 0; i < 64; ++i)
            values[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
};
constexpr DecodeTable kDecode;

inline void put_pair(char* out, unsigned twelve_bits) {
    const std::uint16_t pair = kPairs.pairs[twelve_bits];
    out[0] = static_cast<char>(pair & 0xFF);
    out[1] = static_cast<char>(pair >> 8);
}

}  // namespace

void base64_encode_append(std::string_view bytes, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + base64_encoded_size(bytes.size()));
    char* dst = out.data() + start;
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();

    while (left >= 3) {
        const unsigned group = (unsigned{src[0]} << 16) | (unsigned{src[1]} << 8) | src[2];
        put_pair(dst, group >> 12);
        put_pair(dst + 2, group & 0xFFF);
        src += 3;
        dst += 4;
        left -= 3;
    }
    if (left == 1) {
        const unsigned group = unsigned{src[0]} << 16;
        put_pair(dst, group >> 12);
        dst[2] = '=';
        dst[3] = '=';
    } else if (left == 2) {
        const unsigned group = (unsigned{src[0]} << 16) | (unsigned{src[1]} << 8);
        put_pair(dst, group >> 12);
        dst[2] = kAlphabet[(group >> 6) & 63];
        dst[3] = '=';
    }
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    base64_encode_append(bytes, out);
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Padding padding_rule) {
    if (padding_rule == Base64Padding::Optional && text.size() % 4 >= 2 && text.back() != '=') {
        // The padding that was left out, then the same strict rules.
        std::string padded(text);
        padded.append(4 - text.size() % 4, '=');
        return base64_decode(padded, Base64Padding::Required);
    }
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.empty())
        return std::string();

    std::size_t padding = 0;
    if (text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;

    std::string out;
    out.resize(text.size() / 4 * 3 - padding);
    char* dst = out.data();
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());

    // Every group but the last is four alphabet characters; a `=` there is
    // invalid because the table maps it to kInvalid.
    const std::size_t full_groups = text.size() / 4 - 1;
    for (std::size_t g = 0; g < full_groups; ++g, src += 4, dst += 3) {
        const std::uint8_t a = kDecode.values[src[0]];
        const std::uint8_t b = kDecode.values[src[1]];
        const std::uint8_t c = kDecode.values[src[2]];
        const std::uint8_t d = kDecode.values[src[3]];
        if ((a | b | c | d) & 0x80)
            return std::nullopt;
        const unsigned group = (unsigned{a} << 18) | (unsigned{b} << 12) | (unsigned{c} << 6) | d;
        dst[0] = static_cast<char>(group >> 16);
        dst[1] = static_cast<char>((group >> 8) & 0xFF);
        dst[2] = static_cast<char>(group & 0xFF);
    }

    const std::uint8_t a = kDecode.values[src[0]];
    const std::uint8_t b = kDecode.values[src[1]];
    if ((a | b) & 0x80)
        return std::nullopt;
    if (padding == 2) {
        // One byte: the four low bits of the second character are unused.
        if (b & 0x0F)
            return std::nullopt;
        dst[0] = static_cast<char>((a << 2) | (b >> 4));
        return out;
    }
    const std::uint8_t c = kDecode.values[src[2]];
    if (c & 0x80)
        return std::nullopt;
    if (padding == 1) {
        // Two bytes: the two low bits of the third character are unused.
        if (c & 0x03)
            return std::nullopt;
        dst[0] = static_cast<char>((a << 2) | (b >> 4));
        dst[1] = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
        return out;
    }
    const std::uint8_t d = kDecode.values[src[3]];
    if (d & 0x80)
        return std::nullopt;
    dst[0] = static_cast<char>((a << 2) | (b >> 4));
    dst[1] = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
    dst[2] = static_cast<char>(((c & 0x03) << 6) | d);
    return out;
}

}  // namespace lumecta
