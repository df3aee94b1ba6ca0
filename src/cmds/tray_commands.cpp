#include "cmds/commands.h"

namespace lumecta::cmds {

void update_tray_locale(const CommandCall& call, shell::ReplyFn reply) {
    // The device description's system name is the long version name the tray asks
    // for; a system without one is taken as able to relabel.
    auto os_name = call.app.device_state.read("os_name").value_or("unknown");
    const std::string& locale = call.str(0);
    auto result = call.app.tray.relabel(locale, os_name);
    call.app.log(plugins::LogLevel::Info, "app::utils::tray",
                 tray::relabel_log_text(locale, result.outcome, result.language));
    reply(nlohmann::json(nullptr));
}

}  // namespace lumecta::cmds
