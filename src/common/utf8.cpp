/*
 * Byte-length UTF-8 helpers over GLib, in which a NUL byte counts as an ordinary character.
 * `valid_utf8_prefix` is the base for validation and for the U+FFFD repair. `utf8_sequence_length`
 * drives the conversion to UTF-16, which decodes one checked sequence at a time.
 */
#include "common/utf8.h"

#include <glib.h>

namespace lumecta {

std::size_t valid_utf8_prefix(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const gchar* end = nullptr;
        // On failure GLib sets `end` to the first byte it did not accept, an invalid byte or a
        // NUL.
        if (g_utf8_validate_len(text.data() + at, text.size() - at, &end))
            return text.size();
        at = static_cast<std::size_t>(end - text.data());
        // GLib stops at a NUL byte, which is valid UTF-8; go on after it.
        if (text[at] != '\0')
            return at;
        // Validation resumes after the NUL: for "a\0b" it stops at 1, then checks "b" from 2 and
        // answers 3.
        ++at;
    }
    return text.size();
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return 0;
    // Handled here because GLib's validator stops at a NUL.
    if (text[at] == '\0')
        return 1;
    // The length the lead byte announces; invalid lead bytes fail the check below.
    const std::size_t length = static_cast<unsigned char>(g_utf8_skip[static_cast<unsigned char>(text[at])]);
    // A sequence cut off by the end of the text answers 0.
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
        // Only the first bad byte is dropped, so a cut-off three-byte sequence gives one U+FFFD
        // for each of its bytes, and "a\xFFb" gives "a", U+FFFD, "b".
        text.remove_prefix(valid + 1);
    }
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0) {
            out += u'\uFFFD';
            ++at;
            continue;
        }
        char32_t cp = g_utf8_get_char(text.data() + at);
        if (text[at] == '\0')
            cp = 0;
        // U+1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD83D and the low unit
        // 0xDE00.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        at += length;
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one makes one code point and uses up both units.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        char buffer[6];
        // `g_unichar_to_utf8` returns the number of bytes it wrote into the buffer.
        out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(cp, buffer)));
    }
    return out;
}

}  // namespace lumecta
