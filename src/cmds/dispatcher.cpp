/*
 * Routes bridge requests to plug-ins or to table commands. parse_message checks a posted message
 * and turns it into a Request. handle sends "plugin:<name>|<op>" names to the handler saved by
 * register_plugin. Any other name is matched against command_table, its arguments are read, and it
 * runs either inline or as a worker task whose exceptions become error replies.
 */
#include "cmds/dispatcher.h"

#include <exception>
#include <new>

#include "cmds/commands.h"
#include "shell/worker_pool.h"

namespace lumecta::cmds {

// Registering the same name again replaces the earlier handler.
void Dispatcher::register_plugin(const std::string& name, PluginHandler handler) {
    m_plugins[name] = std::move(handler);
}

Result<shell::Request> Dispatcher::parse_message(const nlohmann::json& message) {
    if (!message.is_object())
        return make_error("invalid bridge message: expected an object with cmd and args");
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return make_error("invalid bridge message: missing command name");
    shell::Request request;
    request.cmd = cmd->get<std::string>();
    auto args = message.find("args");
    // Absent or null args become an empty object, so commands without arguments still pass
    // read_args.
    if (args == message.end() || args->is_null())
        request.args = nlohmann::json::object();
    else if (args->is_object())
        request.args = *args;
    else
        return make_error("invalid bridge message: arguments of " + request.cmd + " must be an object");
    auto label = message.find("label");
    // A label that is missing or not a string is ignored, and the request keeps its default label.
    if (label != message.end() && label->is_string())
        request.label = label->get<std::string>();
    return request;
}

void Dispatcher::handle(shell::Request request, shell::ReplyFn reply) {
    static constexpr std::string_view kPluginPrefix = "plugin:";
    // For "plugin:global-shortcut|unregister", the name is "global-shortcut" and the op is
    // "unregister", split at the first bar.
    if (request.cmd.starts_with(kPluginPrefix)) {
        auto bar = request.cmd.find('|');
        // A plug-in name without a bar gets the same "not found" text as an unknown command.
        if (bar == std::string::npos) {
            reply(make_error("command " + request.cmd + " not found"));
            return;
        }
        std::string name = request.cmd.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
        auto plugin = m_plugins.find(name);
        if (plugin == m_plugins.end()) {
            reply(make_error("plugin " + name + " not found"));
            return;
        }
        // Plug-ins get their raw arguments unchecked and run on the calling thread.
        plugin->second(PluginCall{std::move(request.label), request.cmd.substr(bar + 1), std::move(request.args),
                                  std::move(request.sender)},
                       std::move(reply));
        return;
    }

    const CommandSpec* spec = nullptr;
    // A linear scan with an exact match, where the first matching row wins.
    for (const auto& row : command_table())
        if (row.name == request.cmd) {
            spec = &row;
            break;
        }
    if (!spec) {
        reply(make_error("command " + request.cmd + " not found"));
        return;
    }
    auto args = read_args(spec->name, spec->args, request.args);
    if (!args) {
        reply(make_error(args.error()));
        return;
    }
    // Without a worker pool, Worker commands also run inline. This path has no try/catch, so
    // exceptions reach the caller.
    if (spec->run_on == RunOn::Main || !m_app.workers) {
        spec->run(CommandCall{m_app, std::move(request.label), std::move(*args)}, std::move(reply));
        return;
    }
    // Capturing `this` requires the Dispatcher to outlive the queued tasks; `spec` points into the
    // static table.
    m_app.workers->submit([this, spec, label = std::move(request.label), values = std::move(*args),
                           reply = std::move(reply)]() mutable {
        // A command's failure never ends the process: whatever escapes it (an
        // allocation that failed on a huge file, say) becomes its error text.
        try {
            // `reply` is passed as a copy, not moved, so the catch clauses below can still use it.
            spec->run(CommandCall{m_app, std::move(label), std::move(values)}, reply);
        } catch (const std::bad_alloc&) {
            reply(make_error("not enough memory to finish " + spec->name));
        } catch (const std::exception& error) {
            reply(make_error(spec->name + " failed: " + error.what()));
        }
    });
}

}  // namespace lumecta::cmds
