#pragma once

#include <optional>
#include <string>

namespace lumecta::plugins::theme {

// The theme the views follow, "light" or "dark", from what decides the toolkit's
// own look: the GTK_THEME override ("name" or "name:variant") when it is set and
// not empty, otherwise the configured theme name and the prefer-dark setting. A
// dark variant, or a theme whose name ends in "-dark" (any case), is dark.
std::string theme_name(const std::optional<std::string>& theme_override, const std::string& configured_name,
                       bool prefer_dark);

}  // namespace lumecta::plugins::theme
