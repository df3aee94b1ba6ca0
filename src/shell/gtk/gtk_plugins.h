#pragma once

#include <memory>

#include "shell/plugin_call.h"
#include "shell/dialogs.h"
#include "shell/gtk/gtk_shell.h"

namespace lumecta::shell::gtk {

// Registers the desktop facilities the views reach as plug-ins: `dialog` (message
// boxes and file dialogs owned by the calling window), `clipboard`, `opener`, `os`
// and `theme`. It also starts watching the toolkit's theme settings so that every
// window gets `theme://changed` with the new name when the theme turns light or
// dark. Call once, on the main thread, after GTK is initialised; `shell` must
// outlive the event loop.
void register_gtk_plugins(PluginRegistry& registry, GtkShell& shell);

// The dialogs that native code opens by itself (not on a view's request), owned
// by the windows of `shell`. Main thread only, like every GTK call.
std::unique_ptr<Dialogs> make_native_dialogs(GtkShell& shell);

}  // namespace lumecta::shell::gtk
