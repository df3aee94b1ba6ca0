#include "common/utf8.h"

#include <glib.h>

namespace lumecta {

std::size_t valid_utf8_prefix(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const gchar* end = nullptr;
        if (g_utf8_validate_len(text.data() + at, text.size() - at, &end))
            return text.size();
        at = static_cast<std::size_t>(end - text.data());
        // GLib stops at a NUL byte, which is valid UTF-8; go on after it.
        if (text[at] != '\0')
            return at;
        ++at;
    }
    return text.size();
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return 0;
    if (text[at] == '\0')
        return 1;
    // The length the lead byte announces; invalid lead bytes fail the check below.
    const std::size_t length = static_cast<unsigned char>(g_utf8_skip[static_cast<unsigned char>(text[at])]);
    if (length > text.size() - at)
        return 0;
    return g_utf8_validate_len(text.data() + at, length, nullptr) ? length : 0;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const std::size_t valid = valid_utf8_prefix(text);
        out.append(text.substr(0, valid));
        if (valid == text.size())
            return out;
        out += "\xEF\xBF\xBD";
        text.remove_prefix(valid + 1);
    }
}

}  // namespace lumecta
