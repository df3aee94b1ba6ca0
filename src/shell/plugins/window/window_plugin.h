#pragma once

#include "cmds/dispatcher.h"

namespace lumecta::plugins {

// `plugin:window|<op>`: operations on the calling window, or on the window named by
// `label`. Runs on the main thread, where windows live.
void window_plugin(const cmds::PluginCall& call, shell::ReplyFn reply);

}  // namespace lumecta::plugins
