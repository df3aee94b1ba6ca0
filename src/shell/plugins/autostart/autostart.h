#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumecta::plugins {

inline constexpr const char* kAutostartEntryName = "com.orvex.lumectawin.desktop";

// Start at log-on through an XDG autostart entry:
// `<xdg_config_home>/autostart/com.orvex.lumectawin.desktop`, whose command line
// runs the executable with the single argument `--hidden`.
class Autostart {
public:
    // `exe_path` must be absolute; it is quoted in the entry as the desktop-entry
    // format requires, so paths with blanks, quotes, `$` or `%` work.
    Autostart(std::filesystem::path xdg_config_home, std::string exe_path);

    const std::filesystem::path& entry_path() const { return m_entry; }

    // True when the entry exists and is not switched off (`Hidden=true` or
    // `X-GNOME-Autostart-enabled=false`, which a desktop's settings may write).
    bool is_enabled() const;
    // Writes the entry atomically, replacing any earlier one.
    Status enable() const;
    // Removes the entry; a missing entry is not an error.
    Status disable() const;

    // The text written by `enable`, or an error for an executable path that cannot
    // be written into an entry (relative, or holding control characters).
    Result<std::string> entry_text() const;

private:
    std::filesystem::path m_entry;
    std::string m_exe_path;
};

// The Exec value for `exe_path` followed by `--hidden`, quoted and escaped for a
// desktop entry.
Result<std::string> autostart_exec_line(std::string_view exe_path);

// `plugin:autostart|is_enabled|enable|disable`: is_enabled answers a boolean,
// enable and disable answer null.
Result<nlohmann::json> autostart_dispatch(Autostart& autostart, std::string_view op);

}  // namespace lumecta::plugins
