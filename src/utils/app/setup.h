#pragma once

#include <filesystem>
#include <string>

#include "platform/facts.h"

#include "common/result.h"
#include "shell/shell.h"
#include "utils/app/context.h"

namespace lumecta::app {

struct SetupOptions {
    bool show_main = true;
    std::string settings_text = "{}";
    // Where settings.json, appid and the window states live.
    std::filesystem::path config_dir;
    // The machine facts the application id is made from; without them (tests of
    // the window logic) no id is obtained.
    platform::PlatformFacts* facts = nullptr;
};

// The capture mode the settings text names: its member `capture_mode` when that is
// a string, else "general", trimmed. Text that is not JSON counts as no members.
std::string capture_mode_from_settings(const std::string& settings_text);

// The native listener for `store://change`: mirrors a change of `capture_mode` in
// settings.json into GlobalState. Payloads that are not JSON objects with string
// `key` and `path` leave GlobalState unchanged.
void relay_store_change(GlobalState& state, const std::string& payload);

// Runs once when the shell is ready: the settings store, the capture mode, the
// application id, the three long-lived windows built hidden, the store-change
// relay, then `main` shown unless started hidden. An error is a start-up message
// that ends the process.
Status run_setup(AppContext& app, shell::Shell& shell, const SetupOptions& options);

std::string trim(std::string_view text);

}  // namespace lumecta::app
