#pragma once

#include <functional>
#include <map>
#include <string>

#include "shell/bridge.h"
#include "utils/app/context.h"

namespace lumecta::cmds {

// A request to a plug-in operation, `plugin:<name>|<op>`.
struct PluginCall {
    AppContext& app;
    std::string label;
    std::string op;
    nlohmann::json args;
};

// Plug-in handlers are called on the main thread; a slow one hands its work to the
// worker pool itself.
using PluginHandler = std::function<void(const PluginCall&, shell::ReplyFn)>;

// The shell's single command handler: plug-in calls go to their plug-in, every
// other name is looked up in the command table, byte for byte.
class Dispatcher {
public:
    explicit Dispatcher(AppContext& app) : m_app(app) {}

    void register_plugin(const std::string& name, PluginHandler handler);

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
