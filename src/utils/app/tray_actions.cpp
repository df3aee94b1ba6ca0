/*
 * Maps tray clicks and the toggle shortcut onto window and capture actions. tray_entries converts
 * the tray model's items for the shell. on_tray_item dispatches a clicked id. quit_app saves
 * window states and stops the tray animation before ending the event loop. Window failures are
 * logged rather than returned.
 */
#include "utils/app/tray_actions.h"

#include "utils/capture/capture.h"
#include "utils/tray/tray_animation.h"
#include "utils/window/windows.h"

namespace lumecta::app {

std::vector<shell::TrayMenuEntry> tray_entries(tray::MenuLanguage language) {
    std::vector<shell::TrayMenuEntry> entries;
    for (const auto& item : tray::menu_items(language))
        entries.push_back({std::string(item.id), std::string(item.title), item.id == "quit"});
    return entries;
}

namespace {

// A failed show is logged, so tray handlers return nothing to their caller.
void show(AppContext& app, shell::Shell& shell, const char* label) {
    if (auto shown = windows::set_window_visible(shell, label, true); !shown)
        app.log(plugins::LogLevel::Error, "app::utils::tray", shown.error());
}

}  // namespace

// An id matching no branch does nothing.
void on_tray_item(AppContext& app, shell::Shell& shell, const std::string& id) {
    if (id == "capture")
        capture::start_capture(app);
    else if (id == "choose_file")
        capture::choose_file(app);
    else if (id == "show_quick_window")
        show(app, shell, windows::kQuick);
    else if (id == "show_main_window")
        show(app, shell, windows::kMain);
    else if (id == "settings")
        show(app, shell, windows::kSettings);
    else if (id == "quit")
        quit_app(app, shell);
}

void on_tray_activate(AppContext& app, shell::Shell& shell) { show(app, shell, windows::kMain); }

void toggle_window_visible(shell::Shell& shell, const std::string& label) {
    shell::Window* window = shell.find_window(label);
    if (!window)
        return;
    // A minimised window counts as hidden: the shortcut brings it back.
    bool shown = window->is_visible() && !window->is_minimized();
    (void)windows::set_window_visible(shell, label, !shown);
}

void quit_app(AppContext& app, shell::Shell& shell) {
    // States are saved before shell.quit, while the windows still exist; without plugins nothing
    // is saved.
    if (app.plugins) {
        if (auto saved = windows::save_window_states(shell, app.plugins->window_state); !saved)
            app.log(plugins::LogLevel::Error, "app::utils::tray", "window states not saved: " + saved.error());
    }
    if (app.tray_animation)
        app.tray_animation->stop();
    app.log(plugins::LogLevel::Info, "app::utils::tray", "quit from the tray");
    shell.quit(0);
}

}  // namespace lumecta::app
