/*
 * Returns the user's default Windows locale name as a narrow string.
 */
#include "platform/language.h"

#include <windows.h>

namespace lumecta::platform {

std::string system_language() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    // The count includes the closing null, which the loop skips; a failed call returns 0, giving
    // an empty string.
    const int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    std::string out;
    // Locale names are ASCII ("zh-CN", "ja-JP").
    for (int i = 0; i + 1 < length; ++i)
        out += static_cast<char>(name[i] < 0x80 ? name[i] : '?');
    return out;
}

}  // namespace lumecta::platform
