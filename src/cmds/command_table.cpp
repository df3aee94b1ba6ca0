/*
 * Holds the fixed table that maps each command name to its argument specs, its thread and its
 * handler. Small run_ wrappers adapt functions that return a Result, or that need the device
 * state, to the reply callback. The order of a row's arguments fixes the index each handler reads
 * with call.str. The table is built once, on the first call to command_table.
 */
#include "cmds/commands.h"
#include "cmds/file_commands.h"
#include "cmds/signing.h"

namespace lumecta::cmds {
namespace {

// Commands whose behaviour is not built yet answer this instead of a fake success.
[[maybe_unused]] void not_implemented(const CommandCall&, shell::ReplyFn reply) { reply(make_error("not implemented")); }

// Signs the text of the `json` argument together with a snapshot of the device state. A success is
// sent as a JSON string and a failure as its error text.
void run_make_signature(const CommandCall& call, shell::ReplyFn reply) {
    auto signed_body = make_signature(call.str(0), call.app.device_state.snapshot());
    reply(signed_body ? shell::Reply(nlohmann::json(std::move(*signed_body))) : shell::Reply(make_error(signed_body.error())));
}

// These forward the file function's Result unchanged as the reply.
void run_save_file_b64(const CommandCall& call, shell::ReplyFn reply) { reply(save_file_b64(call.str(0), call.str(1))); }
void run_read_file_string(const CommandCall& call, shell::ReplyFn reply) { reply(read_file_string(call.str(0))); }
void run_read_file_dataurl(const CommandCall& call, shell::ReplyFn reply) { reply(read_file_dataurl(call.str(0))); }

// Short aliases so that the table rows fit on one line.
constexpr ArgType S = ArgType::String;
constexpr ArgType B = ArgType::Bool;

}  // namespace

const std::vector<CommandSpec>& command_table() {
    // Only g_read and g_insert run on the receiving thread; the others go to the worker pool when
    // one exists. Row order sets indices: save_file_b64 reads `file` at 0 and `b64` at 1.
    static const std::vector<CommandSpec> table = {
        {"g_read", {{"key", S}}, RunOn::Main, g_read},
        {"g_insert", {{"key", S}, {"value", S}}, RunOn::Main, g_insert},
        {"local_ocr", {{"lang", S}, {"dataurl", S}}, RunOn::Worker, local_ocr},
        {"local_server_status", {}, RunOn::Worker, local_server_status},
        {"local_server_token", {}, RunOn::Worker, local_server_token},
        {"show_window", {{"label", S}}, RunOn::Worker, show_window},
        {"save_file_b64", {{"file", S}, {"b64", S}}, RunOn::Worker, run_save_file_b64},
        {"set_tray_icon", {{"isProcessing", B}}, RunOn::Worker, set_tray_icon},
        {"make_signature", {{"json", S}}, RunOn::Worker, run_make_signature},
        {"trigger_global", {{"event", S}, {"payload", ArgType::OptionalString}}, RunOn::Worker, trigger_global},
        {"read_file_string", {{"file", S}}, RunOn::Worker, run_read_file_string},
        {"read_file_dataurl", {{"file", S}}, RunOn::Worker, run_read_file_dataurl},
        {"show_login_window", {{"section", S}, {"service", S}}, RunOn::Worker, show_login_window},
        {"update_tray_locale", {{"locale", S}}, RunOn::Worker, update_tray_locale},
        {"set_capture_shortcut", {{"shortcut", S}}, RunOn::Worker, set_capture_shortcut},
        {"set_toggle_window_visible_shortcut", {{"label", S}, {"shortcut", S}}, RunOn::Worker,
         set_toggle_window_visible_shortcut},
    };
    // The table lives for the whole program, so the Dispatcher can keep row pointers inside queued
    // worker tasks.
    return table;
}

}  // namespace lumecta::cmds
