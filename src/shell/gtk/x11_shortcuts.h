#pragma once

#include <memory>

#include "shell/shell.h"
#include "shell/shortcuts/shortcut_manager.h"

namespace lumecta::shell::gtk {

// Global shortcuts as X11 passive key grabs on the root window. Grabs and key
// presses live on the main thread; calls from other threads are handed to it and
// waited for. After close() (the program is quitting) every call fails at once, so
// no worker waits for a main loop that no longer runs.
class X11ShortcutManager final : public ShortcutManager {
public:
    // Main thread, after GTK is initialised. Without an X11 display every
    // registration fails with a text that says so.
    explicit X11ShortcutManager(Shell& shell);
    ~X11ShortcutManager() override;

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

}  // namespace lumecta::shell::gtk
