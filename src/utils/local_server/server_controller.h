#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "utils/local_server/local_server.h"

namespace lumecta::local_server {

// Runs the local recognition server as the settings ask: it serves while both
// `should_offline` and `should_serve_local` are true, on `serve_local_addr` and
// `serve_local_port`, and moves when they change. Starting, stopping and moving happen
// on a thread of its own, so a settings change never makes its caller wait; a port in
// use or an address that cannot be bound leaves the server off with the reason in its
// status, and the program goes on.
//
// Status (a JSON object, sent to the listener after every change and answered by
// `status`): {state: "off" | "running" | "failed", address, port, url, loopback, error}.
// `url` is the address to open from this computer; `error` is empty unless failed.
class ServerController {
public:
    using StatusListener = std::function<void(const nlohmann::json& status)>;
    using LogFn = std::function<void(bool warning, const std::string& text)>;

    struct Options {
        // The folder of the token file.
        std::filesystem::path config_dir;
        RecogniseFn recognise;
        StatusListener on_status;
        LogFn log;
        // Limits handed to every server started; the address and port come from the settings.
        ServerOptions server;
    };

    explicit ServerController(Options options);
    ~ServerController();
    ServerController(const ServerController&) = delete;
    ServerController& operator=(const ServerController&) = delete;

    // Follows one settings change; keys other than the ones above are ignored. Never
    // blocks on the server.
    void setting_changed(const std::string& key, const nlohmann::json& value);

    nlohmann::json status() const;

    // The access token (made on first use).
    Result<std::string> token();

    // Stops the server and the thread; waits for recognitions that are running.
    void shutdown();

private:
    struct Wanted {
        bool offline = false;
        bool serve = false;
        nlohmann::json address;
        nlohmann::json port;
        bool operator==(const Wanted&) const = default;
    };

    void run();
    void apply(const Wanted& wanted);
    void publish(nlohmann::json status);

    Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Wanted m_wanted;
    std::string m_default_lang = "zh-Hans,zh-Hant,en-US";
    bool m_stopping = false;
    std::uint64_t m_generation = 0;
    nlohmann::json m_status;
    std::optional<std::string> m_token;
    std::mutex m_token_mutex;

    // Touched by the controller's thread only.
    std::unique_ptr<LocalServer> m_server;
    std::optional<Wanted> m_applied;
    std::thread m_thread;
};

}  // namespace lumecta::local_server
