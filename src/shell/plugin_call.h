#pragma once

#include <functional>
#include <string>

#include "shell/bridge.h"

namespace lumecta::shell {

// A request to a plug-in operation, `plugin:<name>|<op>`.
struct PluginCall {
    // The window the page names as its own.
    std::string label;
    std::string op;
    Json args;
    // The window whose view sent the request, as the shell knows it.
    std::string sender;
};

// Plug-in handlers are called on the main thread; a slow one hands its work to a
// thread of its own choosing. `reply` is called exactly once.
using PluginHandler = std::function<void(const PluginCall&, ReplyFn)>;

// Where plug-ins are registered by name; the command dispatcher is one.
class PluginRegistry {
public:
    virtual ~PluginRegistry() = default;
    virtual void register_plugin(const std::string& name, PluginHandler handler) = 0;
};

}  // namespace lumecta::shell
