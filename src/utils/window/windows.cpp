/*
 * Builds the fixed configurations of the main, settings, quick and login windows and creates them
 * through the shell. When a WindowStateFile is given, each long-lived window's remembered geometry
 * and flags overwrite its defaults before it is built. Start-up builds main, settings and quick in
 * turn and stops at the first failure. Later calls show or hide windows by label, save every
 * window's geometry, and open the login window at most once.
 */
#include "utils/window/windows.h"

namespace lumecta::windows {

shell::WindowConfig main_window_config() {
    shell::WindowConfig config;
    config.label = kMain;
    config.route = "/";
    config.title = "Lumecta";
    config.width = 950;
    config.height = 650;
    config.min_width = 950;
    config.min_height = 650;
    config.resizable = true;
    config.skip_taskbar = false;
    return config;
}

shell::WindowConfig settings_window_config() {
    shell::WindowConfig config;
    config.label = kSettings;
    config.route = "/settings";
    config.title = "Settings";
    config.width = 800;
    config.height = 500;
    config.min_width = 800;
    config.min_height = 500;
    config.resizable = false;
    config.skip_taskbar = true;
    return config;
}

// Unlike the other windows, no minimum size is set here.
shell::WindowConfig quick_window_config() {
    shell::WindowConfig config;
    config.label = kQuick;
    config.route = "/quick";
    config.title = "Lumecta";
    config.width = 850;
    config.height = 620;
    config.resizable = true;
    config.skip_taskbar = true;
    return config;
}

// Only the login window is marked visible in its configuration; section and service go into the
// query text unchanged.
shell::WindowConfig login_window_config(const std::string& section, const std::string& service) {
    shell::WindowConfig config;
    config.label = kLogin;
    config.route = "/login?section=" + section + "&service=" + service;
    config.title = "Lumecta";
    config.width = 700;
    config.height = 490;
    config.min_width = 700;
    config.min_height = 490;
    config.resizable = false;
    config.skip_taskbar = true;
    config.visible = true;
    return config;
}

// Without a remembered state the configuration keeps its defaults. With one, the size, position,
// maximized, decorated and fullscreen flags replace them, even on a non-resizable window such as
// settings.
void apply_remembered_state(shell::WindowConfig& config, const plugins::WindowStateFile& states) {
    auto state = states.restore(config.label);
    if (!state)
        return;
    config.width = state->width;
    config.height = state->height;
    config.x = state->x;
    config.y = state->y;
    config.maximized = state->maximized;
    config.decorated = state->decorated;
    config.fullscreen = state->fullscreen;
}

// The remembered state is applied to each of the three windows whenever `states` is non-null, not
// only to main and quick.
Status build_long_lived_windows(shell::Shell& shell, const plugins::WindowStateFile* states) {
    std::pair<shell::WindowConfig, const char*> windows[] = {
        {main_window_config(), "error build main window"},
        {settings_window_config(), "error build settings window"},
        {quick_window_config(), "error build quick window"},
    };
    // On the first build failure the function returns that window's message, and the windows after
    // it are not built; windows already built remain.
    for (auto& [config, message] : windows) {
        if (states)
            apply_remembered_state(config, *states);
        if (!shell.build_window(config))
            return make_error(message);
    }
    return ok_status();
}

// A label whose window can no longer be found is left out of the map, rather than saved with an
// empty geometry.
Status save_window_states(shell::Shell& shell, const plugins::WindowStateFile& states) {
    std::map<std::string, plugins::WindowGeometry> geometries;
    for (const auto& label : shell.labels())
        if (auto* window = shell.find_window(label))
            geometries[label] = window->geometry();
    return states.save(geometries);
}

Status set_window_visible(shell::Shell& shell, const std::string& label, bool visible) {
    shell::Window* window = shell.find_window(label);
    if (!window)
        return make_error("window " + label + " not found");
    if (visible) {
        window->unminimize();
        window->show();
        window->focus();
    } else {
        window->hide();
    }
    return ok_status();
}

// An existing login window is only shown again: the new section and service are ignored and its
// route stays as it was built.
Status open_login_window(shell::Shell& shell, const std::string& section, const std::string& service) {
    if (shell.find_window(kLogin))
        return set_window_visible(shell, kLogin, true);
    if (!shell.build_window(login_window_config(section, service)))
        return make_error("error build login window");
    return set_window_visible(shell, kLogin, true);
}

// The login window is not in this list, so a close request on it is not turned into a hide.
bool hides_on_close(const std::string& label) {
    return label == kMain || label == kSettings || label == kQuick;
}

}  // namespace lumecta::windows
