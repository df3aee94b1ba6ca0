#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumecta {

// Standard Base64 (RFC 4648 alphabet with `=` padding), the form in which every
// file and picture crosses the bridge.

// Length of the encoding of `byte_count` bytes: four characters per started
// group of three.
constexpr std::size_t base64_encoded_size(std::size_t byte_count) {
    return (byte_count + 2) / 3 * 4;
}

// Appends the encoding of `bytes` to `out`. Callers that build a larger text
// (a data URL) reserve once and append here, so the bytes are copied only once.
void base64_encode_append(std::string_view bytes, std::string& out);

std::string base64_encode(std::string_view bytes);

// Whether a decoded text must carry its final `=` padding.
enum class Base64Padding {
    Required,
    // The padding may be left out entirely (as some encoders do); when it is
    // there it must be right.
    Optional,
};

// Strict decoding: the length must be a multiple of four, only the standard
// alphabet is allowed, `=` only as one or two final padding characters, and the
// unused bits before the padding must be zero so that every byte sequence has
// exactly one accepted encoding. No white space is skipped. Anything else
// answers nothing.
std::optional<std::string> base64_decode(std::string_view text, Base64Padding padding = Base64Padding::Required);

}  // namespace lumecta
