/*
 * Runs start-up in a fixed order: the settings store when plugins exist, the capture mode from the
 * settings text, the application id and version, the long-lived windows, then a native listener
 * for store changes. The store's change callback fans each change out to every window and the
 * local server. relay_store_change narrows that same event stream down to settings.json's
 * capture_mode. Both capture-mode paths go through capture_mode_value, so they trim and fall back
 * to "general" in the same way.
 */
#include "utils/app/setup.h"

#include <nlohmann/json.hpp>

#include "utils/app/appid.h"
#include "utils/app/settings_defaults.h"
#include "utils/local_server/server_controller.h"
#include "utils/window/windows.h"

namespace lumecta::app {

// Strips the six ASCII blanks in kSpace from both ends; for "  abc\n", first is 2 and last is 4,
// giving substr(2, 3) = "abc".
std::string trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    auto first = text.find_first_not_of(kSpace);
    // Empty or all-blank text: returning here keeps last - first + 1 from being computed when no
    // non-blank character exists.
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

namespace {

// "general" unless the value is a string.
std::string capture_mode_value(const nlohmann::json& value) {
    // A number, null or object gives "general"; a string is trimmed, so " full " becomes "full".
    return trim(value.is_string() ? value.get_ref<const std::string&>() : std::string("general"));
}

}  // namespace

std::string capture_mode_from_settings(const std::string& settings_text) {
    // Parsing with exceptions off turns bad text into a discarded value that is not an object, so
    // malformed settings fall through to "general".
    auto settings = nlohmann::json::parse(settings_text, nullptr, false);
    if (settings.is_object())
        if (auto it = settings.find("capture_mode"); it != settings.end())
            return capture_mode_value(*it);
    return "general";
}

void relay_store_change(GlobalState& state, const std::string& payload) {
    auto change = nlohmann::json::parse(payload, nullptr, false);
    if (!change.is_object())
        return;
    auto key = change.find("key");
    auto path = change.find("path");
    if (key == change.end() || path == change.end() || !key->is_string() || !path->is_string())
        return;
    // Only a capture_mode change in settings.json reaches GlobalState; a json string compared with
    // a C string compares the string's value.
    if (*path != "settings.json" || *key != "capture_mode")
        return;
    auto value = change.find("value");
    // A change with no value member passes null, which capture_mode_value turns into "general".
    state.set_capture_mode(capture_mode_value(value == change.end() ? nlohmann::json() : *value));
}

namespace {

// The settings the local recognition server follows.
constexpr const char* kLocalServerKeys[] = {"should_offline", "should_serve_local", "serve_local_addr",
                                            "serve_local_port", "ocr_text_lang"};

// The store sends every change to every window and to the local server, and its load
// warnings to the log.
void create_settings_store(AppContext& app, shell::Shell& shell, const std::filesystem::path& config_dir) {
    // Captures app and shell by reference, so both must outlive the store that keeps this
    // callback.
    auto on_change = [&app, &shell](const nlohmann::json& change) {
        shell.emit("store://change", change);
        if (app.local_server && change.contains("key") && change["key"].is_string())
            app.local_server->setting_changed(change["key"].get<std::string>(),
                                              change.value("value", nlohmann::json()));
    };
    auto on_warning = [&app](const std::string& text) { app.log(plugins::LogLevel::Warn, "app::utils::app", text); };
    app.plugins->store = std::make_unique<plugins::SettingsStore>(config_dir / plugins::kSettingsStorePath,
                                                                  settings_defaults(), on_change, on_warning);
    // A file that cannot be loaded leaves the defaults; the warning is logged.
    (void)app.plugins->store->load();
    // The load reports only values that differ from the defaults; the server starts
    // from every value it follows.
    if (app.local_server)
        for (const char* key : kLocalServerKeys)
            app.local_server->setting_changed(key, app.plugins->store->get(key));
}

}  // namespace

// Each failing step returns at once, leaving the steps before it done; a failed id lookup returns
// before any window is built.
Status run_setup(AppContext& app, shell::Shell& shell, const SetupOptions& options) {
    if (app.plugins)
        create_settings_store(app, shell, options.config_dir);

    // Reads options.settings_text, not the store just loaded.
    app.global_state.set_capture_mode(capture_mode_from_settings(options.settings_text));

    if (options.facts) {
        auto app_id = obtain_app_id(options.config_dir, *options.facts);
        if (!app_id)
            return make_error(kAppIdFailure);
        // Trimming keeps a trailing newline in the stored id or the version out of device state.
        app.device_state.add_entries({{"app_id", trim(*app_id)}, {"app_version", trim(LUMECTA_VERSION)}});
    }

    // Without plugins the windows are built with no saved window state.
    if (auto built = windows::build_long_lived_windows(shell, app.plugins ? &app.plugins->window_state : nullptr);
        !built)
        return built;

    app.native_events.listen("store://change",
                             [&state = app.global_state](const std::string& payload) {
                                 relay_store_change(state, payload);
                             });

    // The main window is shown last, once the relay is registered; its Status becomes setup's
    // result.
    if (options.show_main)
        return windows::set_window_visible(shell, windows::kMain, true);
    return ok_status();
}

}  // namespace lumecta::app
