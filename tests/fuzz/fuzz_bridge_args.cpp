// Fuzzes what the bridge does with a message from a view before any command
// runs: the message check and the argument reading of every command of the
// table. Any input must give either a request or an error text, and reading a
// request's arguments must give either all of them in table order or one of the
// bridge's error texts for that command.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "cmds/commands.h"
#include "cmds/dispatcher.h"

namespace {

bool is_bridge_error(const std::string& text, const std::string& command) {
    return text.starts_with("command " + command + " missing required key ") ||
           text.starts_with("invalid args `");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Nesting beyond what a view ever sends is refused by the JSON reader's depth
    // guard in the shell; here the reader's own failure is enough.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded())
        return 0;
    auto request = lumecta::cmds::Dispatcher::parse_message(message);
    if (!request) {
        if (!request.error().starts_with("invalid bridge message"))
            std::abort();
        return 0;
    }
    if (!request->args.is_object())
        std::abort();
    // Read the arguments as every command would, whatever the command name was.
    for (const auto& spec : lumecta::cmds::command_table()) {
        auto values = lumecta::cmds::read_args(spec.name, spec.args, request->args);
        if (values) {
            if (values->size() != spec.args.size())
                std::abort();
        } else if (!is_bridge_error(values.error(), spec.name)) {
            std::abort();
        }
    }
    return 0;
}
