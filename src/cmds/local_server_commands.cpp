/*
 * Lets the views read the local recognition server's status and access token. Both reply with an
 * error when the app context has no local server controller.
 */
#include "cmds/commands.h"
#include "utils/local_server/server_controller.h"

namespace lumecta::cmds {

void local_server_status(const CommandCall& call, shell::ReplyFn reply) {
    if (!call.app.local_server)
        return reply(make_error("the local server is not available in this program"));
    reply(call.app.local_server->status());
}

void local_server_token(const CommandCall& call, shell::ReplyFn reply) {
    if (!call.app.local_server)
        return reply(make_error("the local server is not available in this program"));
    // A token failure passes the controller's error text on.
    auto token = call.app.local_server->token();
    reply(token ? shell::Reply(nlohmann::json(std::move(*token))) : shell::Reply(make_error(token.error())));
}

}  // namespace lumecta::cmds
