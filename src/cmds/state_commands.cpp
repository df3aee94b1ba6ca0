/*
 * Commands that read and write entries of the app's global state and that hand a named event with
 * a text payload to the native event listeners. Each handler takes its arguments by position from
 * the call and answers through `reply` once on every path, with JSON null, a text or an error.
 */
#include "cmds/commands.h"

namespace lumecta::cmds {

void g_read(const CommandCall& call, shell::ReplyFn reply) {
    auto value = call.app.global_state.read(call.str(0));
    // A missing entry answers JSON null rather than an error.
    reply(value ? nlohmann::json(*value) : nlohmann::json(nullptr));
}

void g_insert(const CommandCall& call, shell::ReplyFn reply) {
    call.app.global_state.insert(call.str(0), call.str(1));
    reply(nlohmann::json(nullptr));
}

// Only non-empty names of ASCII letters, digits and - / : _ pass; every other byte fails,
// including each byte of a multi-byte character.
bool is_valid_event_name(const std::string& name) {
    if (name.empty())
        return false;
    for (unsigned char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '/' || c == ':' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

void trigger_global(const CommandCall& call, shell::ReplyFn reply) {
    const std::string& event = call.str(0);
    if (!is_valid_event_name(event)) {
        reply(make_error("invalid event name `" + event +
                         "`: only letters, digits and - / : _ are allowed"));
        return;
    }
    // A null second argument answers an error before anything is delivered.
    if (call.args[1].is_null()) {
        reply(make_error("trigger_global needs a payload for event " + event));
        return;
    }
    const std::string& payload = call.str(1);
    call.app.native_events.deliver(event, payload);
    // The answer echoes the payload that was delivered.
    reply(nlohmann::json(payload));
}

}  // namespace lumecta::cmds
