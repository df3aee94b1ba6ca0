#include "utils/app/plugins.h"

#include <exception>
#include <new>

#include "cmds/commands.h"
#include "shell/plugins/window/window_plugin.h"
#include "shell/worker_pool.h"

namespace lumecta::app {
namespace {

// Runs `work` on the worker pool (or at once without one) and replies with it.
void on_worker(AppContext& app, shell::ReplyFn reply, std::function<shell::Reply()> work) {
    if (!app.workers) {
        reply(work());
        return;
    }
    app.workers->submit([reply = std::move(reply), work = std::move(work)] {
        // An exception from the work becomes its error text; the process goes on.
        shell::Reply result = make_error("the operation failed");
        try {
            result = work();
        } catch (const std::bad_alloc&) {
            result = make_error("not enough memory to finish the operation");
        } catch (const std::exception& error) {
            result = make_error(std::string("the operation failed: ") + error.what());
        }
        reply(std::move(result));
    });
}

}  // namespace

void register_plugins(cmds::Dispatcher& dispatcher, AppContext& app) {
    dispatcher.register_plugin("window", plugins::window_plugin);
    // Unregistering a shortcut by its accelerator text (what the settings view does
    // before it stores a new one) and asking whether one is registered.
    dispatcher.register_plugin("global-shortcut", cmds::global_shortcut_plugin);

    dispatcher.register_plugin("store", [&app](const cmds::PluginCall& call, shell::ReplyFn reply) {
        if (!app.plugins || !app.plugins->store) {
            reply(make_error("the settings store is not ready"));
            return;
        }
        // Saving and loading touch the disk; the store's own lock keeps the
        // operations of all windows in arrival order.
        on_worker(app, std::move(reply), [&app, op = call.op, args = call.args] {
            return plugins::store_dispatch(*app.plugins->store, op, args);
        });
    });

    dispatcher.register_plugin("log", [&app](const cmds::PluginCall& call, shell::ReplyFn reply) {
        if (call.op != "log") {
            reply(make_error("unknown operation " + call.op + " of plugin log"));
            return;
        }
        on_worker(app, std::move(reply), [&app, args = call.args] { return plugins::log_dispatch(app.plugins->log, args); });
    });

    dispatcher.register_plugin("autostart", [&app](const cmds::PluginCall& call, shell::ReplyFn reply) {
        on_worker(app, std::move(reply),
                  [&app, op = call.op] { return plugins::autostart_dispatch(app.plugins->autostart, op); });
    });

    dispatcher.register_plugin("http", [&app](const cmds::PluginCall& call, shell::ReplyFn reply) {
        if (call.op != "fetch") {
            reply(make_error("unknown operation " + call.op + " of plugin http"));
            return;
        }
        // A request blocks until the peer answers, so it runs on a worker.
        on_worker(app, std::move(reply), [&app, label = call.label, args = call.args] {
            return http::http_fetch(app.plugins->http, label, args);
        });
    });
}

}  // namespace lumecta::app
