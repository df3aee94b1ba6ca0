#include "utils/app/setup.h"

#include <nlohmann/json.hpp>

#include "utils/window/windows.h"

namespace lumecta::app {

std::string trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

namespace {

// "general" unless the value is a string.
std::string capture_mode_value(const nlohmann::json& value) {
    return trim(value.is_string() ? value.get_ref<const std::string&>() : std::string("general"));
}

}  // namespace

std::string capture_mode_from_settings(const std::string& settings_text) {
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
    if (*path != "settings.json" || *key != "capture_mode")
        return;
    auto value = change.find("value");
    state.set_capture_mode(capture_mode_value(value == change.end() ? nlohmann::json() : *value));
}

Status run_setup(AppContext& app, shell::Shell& shell, const SetupOptions& options) {
    app.global_state.set_capture_mode(capture_mode_from_settings(options.settings_text));

    if (auto built = windows::build_long_lived_windows(shell); !built)
        return built;

    app.native_events.listen("store://change",
                             [&state = app.global_state](const std::string& payload) {
                                 relay_store_change(state, payload);
                             });

    if (options.show_main)
        return windows::set_window_visible(shell, windows::kMain, true);
    return ok_status();
}

}  // namespace lumecta::app
