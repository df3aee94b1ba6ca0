#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumecta::files {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Length of the longest well-formed UTF-8 prefix of `text`.
std::size_t valid_utf8_prefix(std::string_view text);

// `text` with every byte that does not belong to a well-formed sequence
// replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace lumecta::files
