#include "utils/app/plugins.h"

#include <exception>
#include <new>

#include "cmds/commands.h"
#include "shell/plugins/window/window_plugin.h"
#include "shell/shell.h"
#include "shell/worker_pool.h"
#include "utils/window/windows.h"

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
    dispatcher.register_plugin("window", [&app](const cmds::PluginCall& call, shell::ReplyFn reply) {
        if (!app.shell) {
            reply(make_error("the window shell is not ready"));
            return;
        }
        plugins::window_plugin(*app.shell, windows::hides_on_close, call, std::move(reply));
    });
    // Unregistering a shortcut by its accelerator text (what the settings view does
    // before it stores a new one) and asking whether one is registered.
    // Asking what the desktop bound waits for the desktop's answer, which arrives on
    // the main thread, so that question runs on a worker.
    dispatcher.register_plugin("global-shortcut", [&app](const cmds::PluginCall& call, shell::ReplyFn reply) {
        if (call.op == "describe") {
            on_worker(app, std::move(reply), [&app, call] {
                shell::Reply answer = make_error("no answer");
                cmds::global_shortcut_plugin(app, call, [&answer](shell::Reply given) { answer = std::move(given); });
                return answer;
            });
            return;
        }
        cmds::global_shortcut_plugin(app, call, std::move(reply));
    });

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
        // The request runs on the HTTP client's own thread: a peer that is slow to
        // answer must never hold a command worker. The reply is sent from there.
        // The client is the sending window's, as the shell knows it, whatever
        // label the page wrote; it goes when that window does.
        http::http_fetch(app.plugins->http, call.sender, call.args,
                         [reply = std::move(reply)](Result<shell::Json> answer) { reply(std::move(answer)); });
    });

    dispatcher.register_plugin("updater", [&app](const cmds::PluginCall& call, shell::ReplyFn reply) {
        // Both operations wait on the network (and the install on the disk).
        on_worker(app, std::move(reply), [&app, op = call.op]() -> shell::Reply {
            auto answer = plugins::updater::updater_dispatch(app.plugins->updater, op);
            return answer ? shell::Reply(std::move(*answer)) : shell::Reply(make_error(answer.error()));
        });
    });

    dispatcher.register_plugin("app", [&app](const cmds::PluginCall& call, shell::ReplyFn reply) {
        if (call.op == "version") {
            reply(shell::Json(LUMECTA_VERSION));
        } else if (call.op == "exit" || call.op == "restart") {
            int code = 0;
            if (auto found = call.args.find("code"); found != call.args.end() && found->is_number_integer())
                code = found->get<int>();
            if (call.op == "restart")
                app.plugins->updater.request_restart();
            app.log(plugins::LogLevel::Info, "app::main",
                    call.op == "restart" ? "restarting on request" : "exiting on request with code " + std::to_string(code));
            reply(shell::Json(nullptr));
            // The reply reaches the view first; then the event loop ends and the
            // process exits (or starts again, see main).
            if (app.shell)
                app.shell->post([&app, code] { app.shell->quit(code); });
        } else {
            reply(make_error("unknown operation " + call.op + " of plugin app"));
        }
    });
}

}  // namespace lumecta::app
