#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/tray.h"
#include "utils/app/context.h"
#include "utils/tray/tray_model.h"

namespace lumecta::app {

// The tray menu's entries titled in `language`, with the separator before `quit`.
std::vector<shell::TrayMenuEntry> tray_entries(tray::MenuLanguage language);

// Main thread. What a click on the tray menu entry `id` does.
void on_tray_item(AppContext& app, shell::Shell& shell, const std::string& id);

// Main thread. A left click on the tray icon: shows `main`.
void on_tray_activate(AppContext& app, shell::Shell& shell);

// Main thread. The toggle shortcut: hides the window when it is shown, else
// restores, shows and focuses it. No window with that label: nothing happens.
void toggle_window_visible(shell::Shell& shell, const std::string& label);

// Main thread. The tray's quit: remembers every window's state (visibility too),
// stops the processing animation and ends the event loop with exit code 0.
void quit_app(AppContext& app, shell::Shell& shell);

}  // namespace lumecta::app
