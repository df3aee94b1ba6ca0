/*
 * Registers global shortcuts for screen capture and for toggling a window, and serves the
 * global-shortcut plug-in operations unregister, is_registered and describe. Every entry point
 * first needs app.shortcuts and replies with an error without it. The registered callbacks capture
 * the AppContext by reference, so it must outlive them.
 */
#include "cmds/commands.h"
#include "shell/shortcuts/shortcut_manager.h"
#include "utils/app/tray_actions.h"
#include "utils/capture/capture.h"

namespace lumecta::cmds {
namespace {

// A success replies with the fixed confirmation text as a JSON string, and a failure with the
// manager's error.
void reply_registration(Status status, const char* success, shell::ReplyFn& reply) {
    if (status)
        reply(nlohmann::json(success));
    else
        reply(make_error(status.error()));
}

}  // namespace

void set_capture_shortcut(const CommandCall& call, shell::ReplyFn reply) {
    if (!call.app.shortcuts)
        return reply(make_error("global shortcuts are not available"));
    AppContext& app = call.app;
    // The callback captures `app`, not `call`, because `call` is gone once this function returns.
    reply_registration(app.shortcuts->register_shortcut(call.str(0), {"capture", "Recognise text in a part of the screen"},
                                                        [&app] { capture::start_capture(app); }),
                       "set capture shortcut success", reply);
}

void set_toggle_window_visible_shortcut(const CommandCall& call, shell::ReplyFn reply) {
    if (!call.app.shortcuts)
        return reply(make_error("global shortcuts are not available"));
    AppContext& app = call.app;
    // The label is copied because the callback outlives `call`. For "main", the id is
    // "toggle-main" and the text is "Show or hide the main window".
    std::string label = call.str(0);
    // The id names the window, so each window keeps its own keys at the desktop.
    shell::ShortcutPurpose purpose{"toggle-" + label, "Show or hide the " + label + " window"};
    reply_registration(app.shortcuts->register_shortcut(call.str(1), purpose,
                                                        [&app, label] {
                                                            // The shell is checked when the key is pressed,
                                                            // because it may be absent then.
                                                            if (app.shell)
                                                                app::toggle_window_visible(*app.shell, label);
                                                        }),
                       "set window visible shortcut success", reply);
}

void global_shortcut_plugin(AppContext& app, const PluginCall& call, shell::ReplyFn reply) {
    if (!app.shortcuts)
        return reply(make_error("global shortcuts are not available"));
    // `shortcut` wins when both keys are given, and an empty `shortcuts` list yields an empty
    // vector.
    auto texts = [&call]() -> Result<std::vector<std::string>> {
        // One accelerator as `shortcut`, or several as `shortcuts`.
        if (auto one = call.args.find("shortcut"); one != call.args.end() && one->is_string())
            return std::vector<std::string>{one->get<std::string>()};
        if (auto many = call.args.find("shortcuts"); many != call.args.end() && many->is_array()) {
            std::vector<std::string> out;
            for (const auto& text : *many) {
                // A single entry that is not a string rejects the whole list.
                if (!text.is_string())
                    return make_error("`shortcuts` must hold texts");
                out.push_back(text.get<std::string>());
            }
            return out;
        }
        return make_error("missing string argument `shortcut`");
    }();
    if (!texts)
        return reply(make_error(texts.error()));
    if (call.op == "unregister") {
        // The loop stops at the first failure, and accelerators removed before it stay removed.
        for (const auto& text : *texts)
            if (auto removed = app.shortcuts->unregister_shortcut(text); !removed)
                return reply(make_error(removed.error()));
        return reply(nlohmann::json(nullptr));
    }
    if (call.op == "is_registered") {
        bool all = true;
        // An empty list answers true, and after the first false no further accelerators are
        // queried.
        for (const auto& text : *texts)
            all = all && app.shortcuts->is_registered(text);
        return reply(nlohmann::json(all));
    }
    if (call.op == "describe") {
        // How the shortcut works on this desktop, and for a desktop that binds the keys
        // itself what it bound: null when nothing is bound, "" when the user gave none.
        auto facility = app.shortcuts->facility();
        const char* name = facility == shell::ShortcutFacility::AppKeys   ? "app"
                           : facility == shell::ShortcutFacility::Desktop ? "desktop"
                                                                          : "none";
        // Only the Desktop facility asks for a bound trigger, and only for the first accelerator;
        // other facilities answer null.
        auto trigger = facility == shell::ShortcutFacility::Desktop ? app.shortcuts->bound_trigger(texts->front())
                                                                    : std::nullopt;
        return reply(nlohmann::json{{"facility", name},
                                    {"trigger", trigger ? nlohmann::json(*trigger) : nlohmann::json(nullptr)}});
    }
    // Any other operation name is refused, with its name in the text.
    reply(make_error("unknown operation " + call.op + " of plugin global-shortcut"));
}

}  // namespace lumecta::cmds
