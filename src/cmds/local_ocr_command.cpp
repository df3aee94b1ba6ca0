#include "cmds/commands.h"
#include "platform/language.h"
#include "utils/ocr/shared_recognizer.h"

namespace lumecta::cmds {
namespace {

// The interface language the views show: the stored `locale`, or for "auto" (and
// anything unknown) the system's language, as the views resolve it.
std::string interface_locale(const AppContext& app) {
    if (app.plugins && app.plugins->store) {
        const auto stored = app.plugins->store->get("locale");
        if (stored.is_string()) {
            const auto& code = stored.get_ref<const std::string&>();
            if (code == "en" || code == "zh" || code == "zhtw" || code == "ja")
                return code;
        }
    }
    return platform::system_language();
}

}  // namespace

void local_ocr(const CommandCall& call, shell::ReplyFn reply) {
    // The program's one recognizer, shared with the local server: its engines stay loaded between calls.
    auto text = ocr::shared_recognizer().recognise(call.str(0), call.str(1), interface_locale(call.app));
    reply(text ? shell::Reply(nlohmann::json(std::move(*text))) : shell::Reply(make_error(text.error())));
}

}  // namespace lumecta::cmds
