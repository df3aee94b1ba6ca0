#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/tray.h"

namespace lumecta::shell::gtk {

// The tray on a Linux desktop: a StatusNotifierItem on the session bus whose menu is
// exported with libdbusmenu; while no StatusNotifierWatcher is on the bus (no tray
// host speaks that protocol) an XEmbed icon (GtkStatusIcon) with the same menu and
// left-click action stands in on X11, and it goes away again when a watcher
// appears. A Wayland session has no XEmbed: there the tray may have no way to show.
class GtkTray final : public Tray {
public:
    struct Callbacks {
        // Main thread: a left click on the icon.
        std::function<void()> on_activate;
        // Main thread: a click on the menu entry with this id.
        std::function<void(const std::string& id)> on_item;
        // Main thread: a line for the log when the tray changes how it is shown.
        std::function<void(const std::string& note)> on_note;
        // Main thread, once: the tray found no way to show itself when it started
        // (no watcher, and no XEmbed in a Wayland session), so the app must stay
        // reachable some other way.
        std::function<void()> on_unreachable;
    };

    // The icon's pictures as ICO files: the resting icon first, then the frames
    // of the processing animation. They must outlive the tray.
    using Pictures = std::vector<std::span<const unsigned char>>;

    // Main thread, after GTK is initialised.
    GtkTray(Shell& shell, std::vector<TrayMenuEntry> entries, Pictures pictures, Callbacks callbacks);
    ~GtkTray() override;

    void set_titles(const std::vector<TrayMenuEntry>& entries) override;
    void show_icon(int frame) override;

    // The bus name the item owns ("" without a session bus).
    std::string bus_name() const;

    struct Impl;

private:
    Shell& m_shell;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace lumecta::shell::gtk
