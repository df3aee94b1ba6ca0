#include "cmds/commands.h"
#include "shell/tray.h"
#include "utils/app/tray_actions.h"
#include "utils/tray/tray_animation.h"

namespace lumecta::cmds {

void update_tray_locale(const CommandCall& call, shell::ReplyFn reply) {
    // The device description's system name is the long version name the tray asks
    // for; a system without one is taken as able to relabel.
    auto os_name = call.app.device_state.read("os_name").value_or("unknown");
    const std::string& locale = call.str(0);
    auto result = call.app.tray.relabel(locale, os_name);
    call.app.log(plugins::LogLevel::Info, "app::utils::tray",
                 tray::relabel_log_text(locale, result.outcome, result.language));
    if (result.outcome == tray::TrayModel::Relabel::Applied && call.app.tray_icon)
        call.app.tray_icon->set_titles(app::tray_entries(result.language));
    reply(nlohmann::json(nullptr));
}

void set_tray_icon(const CommandCall& call, shell::ReplyFn reply) {
    bool processing = call.args[0].get<bool>();
    if (call.app.tray_animation)
        call.app.tray_animation->set_processing(processing);
    else if (processing)
        call.app.global_state.test_and_set("processing");
    else
        call.app.global_state.insert("processing", "false");
    reply(nlohmann::json(nullptr));
}

}  // namespace lumecta::cmds
