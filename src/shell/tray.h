#pragma once

#include <string>
#include <vector>

namespace lumecta::shell {

// One entry of the tray menu: what a click reports (`id`) and what it shows.
struct TrayMenuEntry {
    std::string id;
    std::string title;
    // A separator line stands before this entry.
    bool separator_before = false;
};

// The tray icon with its menu, as the rest of the program sees it. The backend
// (StatusNotifierItem or an XEmbed icon here, the notification area on Windows)
// calls back on the main thread for a left click and for menu clicks.
class Tray {
public:
    virtual ~Tray() = default;

    // Any thread. Sets the titles of the entries with these ids; other entries keep theirs.
    virtual void set_titles(const std::vector<TrayMenuEntry>& entries) = 0;

    // Any thread. Shows the application icon (`frame` < 0) or processing frame
    // `frame` (0-based) of the embedded artwork.
    virtual void show_icon(int frame) = 0;
};

}  // namespace lumecta::shell
