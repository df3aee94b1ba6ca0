#include "cmds/commands.h"
#include "utils/ocr/shared_recognizer.h"

namespace lumecta::cmds {

void local_ocr(const CommandCall& call, shell::ReplyFn reply) {
    // One recognizer for the process: its engines stay loaded between calls.
    auto text = ocr::shared_recognizer().recognise(call.str(0), call.str(1));
    reply(text ? shell::Reply(nlohmann::json(std::move(*text))) : shell::Reply(make_error(text.error())));
}

}  // namespace lumecta::cmds
