#pragma once

#include <string>

#include "common/result.h"
#include "shell/plugins/window_state/window_state.h"
#include "shell/shell.h"

namespace lumecta::windows {

inline constexpr const char* kMain = "main";
inline constexpr const char* kSettings = "settings";
inline constexpr const char* kQuick = "quick";
inline constexpr const char* kLogin = "login";

// The attributes each long-lived window is built with.
shell::WindowConfig main_window_config();
shell::WindowConfig settings_window_config();
shell::WindowConfig quick_window_config();
// The login window opens at its route with the section and service inserted as given.
shell::WindowConfig login_window_config(const std::string& section, const std::string& service);

// Main thread. Builds main, settings and quick hidden, in that order, with the
// remembered size and place of main and quick; the error is the start-up message
// of the first window that could not be built.
Status build_long_lived_windows(shell::Shell& shell, const plugins::WindowStateFile* states = nullptr);

// Applies a remembered state to a window about to be built. Visibility is never
// restored: start-up decides it.
void apply_remembered_state(shell::WindowConfig& config, const plugins::WindowStateFile& states);

// Main thread. Remembers every window's size, place and flags (visibility too).
Status save_window_states(shell::Shell& shell, const plugins::WindowStateFile& states);

// Main thread. Shows a window (unminimize, show, focus, in that order, so that a
// window hidden while minimized returns in its normal size and takes the keyboard)
// or hides it. Fails when no window has the label.
Status set_window_visible(shell::Shell& shell, const std::string& label, bool visible);

// Main thread. Brings an existing login window forward with its route unchanged,
// or builds a new one, shown, at the route for `section` and `service`. Because
// it runs on the main thread only, two requests can never both find the window
// absent and both build it.
Status open_login_window(shell::Shell& shell, const std::string& section, const std::string& service);

// True for the windows whose close request only hides them.
bool hides_on_close(const std::string& label);

}  // namespace lumecta::windows
