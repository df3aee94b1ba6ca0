#include "platform/language.h"

#include <cstdlib>
#include <string_view>

namespace lumecta::platform {

std::string system_language() {
    // The same order the C library follows for messages; LANGUAGE, a list, comes
    // first where set, and "C" or "POSIX" name no language.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string_view text(value);
        text = text.substr(0, text.find(':'));
        if (text.empty() || text == "C" || text.starts_with("C.") || text == "POSIX")
            continue;
        return std::string(text);
    }
    return {};
}

}  // namespace lumecta::platform
