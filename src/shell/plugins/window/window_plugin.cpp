/*
 * Carries out window operations the views request. labels answers at once. Every other op first
 * finds its target window: the call's own label, unless args holds a string label. It replies with
 * an error when no such window exists. Each call gets exactly one reply: a value for queries, an
 * error for bad arguments or unknown ops, or null after an action.
 */
#include "shell/plugins/window/window_plugin.h"

#include "shell/shell.h"

namespace lumecta::plugins {
namespace {

// An absent key and a non-string value, such as a numeric title, give the same error naming the
// key.
Result<std::string> string_arg(const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return make_error(std::string("missing string argument `") + key + "`");
    return it->get<std::string>();
}

}  // namespace

void window_plugin(shell::Shell& shell, const std::function<bool(const std::string&)>& hides_on_close,
                   const shell::PluginCall& call, shell::ReplyFn reply) {
    if (call.op == "labels") {
        reply(nlohmann::json(shell.labels()));
        return;
    }
    // A label argument that is not a string is ignored rather than rejected, leaving the calling
    // window as the target.
    std::string label = call.label;
    if (auto it = call.args.find("label"); it != call.args.end() && it->is_string())
        label = it->get<std::string>();
    shell::Window* window = shell.find_window(label);
    if (!window) {
        reply(make_error("window " + label + " not found"));
        return;
    }
    const nlohmann::json null_value(nullptr);
    const std::string& op = call.op;
    if (op == "show") {
        window->show();
    } else if (op == "hide") {
        window->hide();
    } else if (op == "unminimize") {
        window->unminimize();
    } else if (op == "minimize") {
        window->minimize();
    } else if (op == "set_focus") {
        window->focus();
    } else if (op == "close") {
        // A close asked by the view follows the same rule as the close button.
        if (hides_on_close && hides_on_close(label))
            window->hide();
        else
            window->destroy();
    } else if (op == "start_dragging") {
        window->start_dragging();
    } else if (op == "set_title") {
        auto title = string_arg(call.args, "title");
        if (!title) {
            reply(make_error(title.error()));
            return;
        }
        window->set_title(*title);
    } else if (op == "title") {
        reply(nlohmann::json(window->title()));
        return;
    } else if (op == "set_always_on_top") {
        // Only a JSON boolean is accepted; 1 or "true" give the missing-argument error.
        auto it = call.args.find("onTop");
        if (it == call.args.end() || !it->is_boolean()) {
            reply(make_error("missing boolean argument `onTop`"));
            return;
        }
        window->set_always_on_top(it->get<bool>());
    } else if (op == "is_visible") {
        reply(nlohmann::json(window->is_visible()));
        return;
    } else if (op == "is_minimized") {
        reply(nlohmann::json(window->is_minimized()));
        return;
    } else {
        reply(make_error("unknown operation " + op + " of plugin window"));
        return;
    }
    // Actions with no result answer null so the caller still gets its reply.
    reply(null_value);
}

}  // namespace lumecta::plugins
