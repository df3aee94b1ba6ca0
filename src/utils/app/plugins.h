#pragma once

#include "cmds/dispatcher.h"
#include "utils/app/context.h"

namespace lumecta::app {

// Registers the plug-ins that need no display: store, log, autostart, HTTP and
// window operations. Slow operations are handed to the worker pool.
void register_plugins(cmds::Dispatcher& dispatcher, AppContext& app);

}  // namespace lumecta::app
