#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumecta {

// UTF-8 checks over GLib's validator. Unlike GLib's C-string view, a NUL byte
// is a character like any other here: texts are byte strings with a length.

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Length of the longest well-formed UTF-8 prefix of `text`.
std::size_t valid_utf8_prefix(std::string_view text);

// Length of the well-formed sequence that starts at byte `at` of `text`, or 0
// when the bytes there are not one (a stray continuation byte, an overlong
// form, a surrogate or a truncated sequence).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// `text` with every byte that does not belong to a well-formed sequence
// replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// UTF-16 forms, for code that must count characters the way JavaScript does (in
// UTF-16 code units). A byte that belongs to no well-formed sequence becomes
// U+FFFD; so does a surrogate that is not half of a pair on the way back.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace lumecta
