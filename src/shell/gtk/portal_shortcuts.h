#pragma once

#include <functional>
#include <memory>

#include "shell/shell.h"
#include "shell/shortcuts/shortcut_manager.h"

namespace lumecta::shell::gtk {

// Global shortcuts in a Wayland session, where no app may watch the keyboard: the
// desktop's org.freedesktop.portal.GlobalShortcuts binds them. The app keeps one
// portal session, binds every registered purpose with its accelerator as the
// preferred trigger, and runs a purpose's action when the desktop reports it
// activated. The desktop decides which keys it really binds; what it reports is
// kept for the settings. Where the session bus has no shortcut portal (sway and
// other wlroots desktops), every registration fails with a text that says how to
// bind the app's command instead. All D-Bus traffic runs on the main thread.
class PortalShortcutManager final : public ShortcutManager {
public:
    struct Options {
        // Main thread. What the desktop bound has changed (a binding answered, the
        // user changed the keys in the desktop's settings, the session ended).
        std::function<void()> on_bindings_changed;
    };

    // Main thread, after GTK is initialised. Starts looking for the portal at once.
    PortalShortcutManager(Shell& shell, Options options);
    ~PortalShortcutManager() override;

    Status register_shortcut(std::string_view text, const ShortcutPurpose& purpose, Action action) override;
    Status unregister_shortcut(std::string_view text) override;
    bool is_registered(std::string_view text) override;
    ShortcutFacility facility() override;
    std::optional<std::string> bound_trigger(std::string_view text) override;
    void close() override;

    struct State;

private:
    Shell& m_shell;
    std::shared_ptr<State> m_state;
};

// Whether the display session is a Wayland one, whatever GDK backend this process
// uses: there an X11 key grab sees no keys while other programs have the focus.
bool is_wayland_session();

}  // namespace lumecta::shell::gtk
