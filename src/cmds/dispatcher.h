#pragma once

#include <functional>
#include <map>
#include <string>

#include "shell/bridge.h"
#include "shell/plugin_call.h"
#include "utils/app/context.h"

namespace lumecta::cmds {

using shell::PluginCall;
using shell::PluginHandler;

// The shell's single command handler: plug-in calls go to their plug-in, every
// other name is looked up in the command table, byte for byte.
class Dispatcher final : public shell::PluginRegistry {
public:
    explicit Dispatcher(AppContext& app) : m_app(app) {}

    void register_plugin(const std::string& name, PluginHandler handler) override;

    // Main thread. Handles one request; `reply` is called exactly once, possibly
    // later and from another thread.
    void handle(shell::Request request, shell::ReplyFn reply);

    // Checks the raw message a view posted ({cmd, args, label}) and turns it into a
    // request; a malformed message gets an error text instead.
    static Result<shell::Request> parse_message(const nlohmann::json& message);

private:
    AppContext& m_app;
    std::map<std::string, PluginHandler> m_plugins;
};

}  // namespace lumecta::cmds
