#pragma once

#include <functional>
#include <string>

#include "shell/plugin_call.h"
#include "shell/shell.h"

namespace lumecta::plugins {

// `plugin:window|<op>`: operations on the calling window, or on the window named by
// `label`. Runs on the main thread, where windows live. A `close` hides the
// windows for which `hides_on_close` answers true and destroys the others, like
// the close button.
void window_plugin(shell::Shell& shell, const std::function<bool(const std::string&)>& hides_on_close,
                   const shell::PluginCall& call, shell::ReplyFn reply);

}  // namespace lumecta::plugins
