/*
 * Answers "light" or "dark" for the views from the GTK_THEME override, or else from the configured
 * theme name and the prefer-dark flag.
 */
#include "shell/plugins/theme/theme_name.h"

#include <algorithm>
#include <cctype>

namespace lumecta::plugins::theme {
namespace {

// The unsigned char cast keeps std::tolower defined for bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string theme_name(const std::optional<std::string>& theme_override, const std::string& configured_name,
                       bool prefer_dark) {
    std::string name = configured_name;
    std::string variant = prefer_dark ? "dark" : "";
    // The override replaces both the name and the variant, as it does in GTK.
    if (theme_override && !theme_override->empty()) {
        // The last colon splits the override: "Adwaita:dark" gives "Adwaita" and "dark". With no
        // colon the variant is empty, so prefer_dark is ignored.
        auto colon = theme_override->rfind(':');
        name = theme_override->substr(0, colon);
        variant = colon == std::string::npos ? "" : theme_override->substr(colon + 1);
    }
    bool dark = lower(variant) == "dark" || lower(name).ends_with("-dark");
    return dark ? "dark" : "light";
}

}  // namespace lumecta::plugins::theme
