#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/plugins/autostart/autostart.h"
#include "shell/plugins/http/http_client.h"
#include "shell/plugins/log/log_file.h"
#include "shell/plugins/store/settings_store.h"
#include "shell/plugins/updater/updater.h"
#include "shell/plugins/window_state/window_state.h"
#include "states/device_state.h"
#include "states/global_state.h"
#include "utils/tray/tray_model.h"

namespace lumecta {

namespace shell {
class Shell;
class ShortcutManager;
class Tray;
class WorkerPool;
class Dialogs;
}  // namespace shell

namespace tray {
class TrayAnimation;
}  // namespace tray

namespace capture {
class CaptureRunner;
}  // namespace capture

namespace local_server {
class ServerController;
}  // namespace local_server

// Native listeners of global events that views raise through `trigger_global`.
// Listeners are called synchronously on the thread that delivers the event.
class NativeEvents {
public:
    using Listener = std::function<void(const std::string& payload)>;

    void listen(const std::string& event, Listener listener);
    void deliver(const std::string& event, const std::string& payload) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<Listener>> m_listeners;
};

// The shell's plug-ins, configured at start. The store is made by the setup step.
struct ShellPlugins {
    ShellPlugins(const std::filesystem::path& config_dir, const std::filesystem::path& xdg_config_home,
                 std::string exe_path)
        : log(config_dir / "logs"),
          autostart(xdg_config_home, exe_path),
          window_state(config_dir),
          updater(plugins::updater::deployment_updater_config(exe_path)) {}

    plugins::LogFile log;
    plugins::Autostart autostart;
    plugins::WindowStateFile window_state;
    http::HttpClients http;
    std::unique_ptr<plugins::SettingsStore> store;
    plugins::updater::Updater updater;
};

// What lives for the whole process and every command may reach.
struct AppContext {
    GlobalState global_state;
    DeviceState device_state;
    NativeEvents native_events;
    // The tray menu's language, set from the settings text at start.
    tray::TrayModel tray;
    shell::Shell* shell = nullptr;
    shell::WorkerPool* workers = nullptr;
    // Global shortcuts, the tray icon and its processing animation; null where the
    // program runs without a display (unit tests).
    shell::ShortcutManager* shortcuts = nullptr;
    shell::Tray* tray_icon = nullptr;
    tray::TrayAnimation* tray_animation = nullptr;
    ShellPlugins* plugins = nullptr;
    // Native dialogs that no view asked for (the capture failure box, the tray's file dialog).
    shell::Dialogs* dialogs = nullptr;
    // Starts the capture program and reads its output; null where captures are off.
    capture::CaptureRunner* capture = nullptr;
    // Runs the local recognition server as the settings ask; it follows every
    // settings change. Null where no server may run (unit tests).
    local_server::ServerController* local_server = nullptr;

    // Writes one native log record when logging is configured.
    void log(plugins::LogLevel level, std::string_view target, std::string_view message) const;
};

}  // namespace lumecta
