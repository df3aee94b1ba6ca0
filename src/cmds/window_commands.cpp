#include "cmds/commands.h"
#include "shell/shell.h"
#include "utils/window/windows.h"

namespace lumecta::cmds {
namespace {

// Window operations run on the main thread; the worker only posts them there and
// lets the posted task answer, so it never waits for other window operations.
void on_main_thread(const CommandCall& call, shell::ReplyFn reply, std::function<Status(shell::Shell&)> op) {
    shell::Shell* shell = call.app.shell;
    if (!shell) {
        reply(make_error("the window shell is not running"));
        return;
    }
    shell->post([shell, op = std::move(op), reply = std::move(reply)] {
        Status status = op(*shell);
        if (status)
            reply(nlohmann::json(nullptr));
        else
            reply(make_error(status.error()));
    });
}

}  // namespace

void show_window(const CommandCall& call, shell::ReplyFn reply) {
    on_main_thread(call, std::move(reply),
                   [label = call.str(0)](shell::Shell& shell) { return windows::set_window_visible(shell, label, true); });
}

void show_login_window(const CommandCall& call, shell::ReplyFn reply) {
    on_main_thread(call, std::move(reply), [section = call.str(0), service = call.str(1)](shell::Shell& shell) {
        return windows::open_login_window(shell, section, service);
    });
}

}  // namespace lumecta::cmds
