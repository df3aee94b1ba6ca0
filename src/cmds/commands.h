#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmds/args.h"
#include "cmds/dispatcher.h"
#include "shell/bridge.h"
#include "utils/app/context.h"

namespace lumecta::cmds {

// One request to a command of the table, with its arguments already read in the
// table's order.
struct CommandCall {
    AppContext& app;
    std::string label;  // the window that sent it
    std::vector<nlohmann::json> args;

    const std::string& str(std::size_t i) const { return args[i].get_ref<const std::string&>(); }
};

enum class RunOn {
    // At once, on the thread that received the request.
    Main,
    // As a task on the worker pool.
    Worker,
};

using CommandFn = std::function<void(const CommandCall&, shell::ReplyFn)>;

struct CommandSpec {
    std::string name;
    std::vector<ArgSpec> args;
    RunOn run_on;
    CommandFn run;
};

// Every command the dispatcher knows, with its arguments in reading order.
const std::vector<CommandSpec>& command_table();

// Entry points, one per command.
void g_read(const CommandCall& call, shell::ReplyFn reply);
void g_insert(const CommandCall& call, shell::ReplyFn reply);
void show_window(const CommandCall& call, shell::ReplyFn reply);
void show_login_window(const CommandCall& call, shell::ReplyFn reply);
void trigger_global(const CommandCall& call, shell::ReplyFn reply);
void update_tray_locale(const CommandCall& call, shell::ReplyFn reply);
void set_tray_icon(const CommandCall& call, shell::ReplyFn reply);
void set_capture_shortcut(const CommandCall& call, shell::ReplyFn reply);
void set_toggle_window_visible_shortcut(const CommandCall& call, shell::ReplyFn reply);
void local_ocr(const CommandCall& call, shell::ReplyFn reply);
// The local recognition server's status ({state, address, port, url, loopback, error})
// and its access token, for the settings view.
void local_server_status(const CommandCall& call, shell::ReplyFn reply);
void local_server_token(const CommandCall& call, shell::ReplyFn reply);

// The `global-shortcut` plug-in: `unregister` and `is_registered` by accelerator
// text (`shortcut`, or a list as `shortcuts`). Runs on the main thread.
void global_shortcut_plugin(AppContext& app, const PluginCall& call, shell::ReplyFn reply);

// True when an event name holds only letters, digits and - / : _.
bool is_valid_event_name(const std::string& name);

}  // namespace lumecta::cmds
