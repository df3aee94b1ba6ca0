/*
 * Checks a command's JSON arguments against its list of expected keys and types, and returns the
 * values in that list's order or the first error found. read_args walks the specs and looks each
 * key up in the argument object. An absent optional string becomes a null placeholder, and matches
 * tests each value's type. On a mismatch, type_mismatch_reason builds the message from describe,
 * for example: invalid args `isProcessing` for command `set_tray_icon`: invalid type: string
 * "true", expected a boolean.
 */
#include "cmds/args.h"

namespace lumecta::cmds {
namespace {

// Strings are dumped with their JSON quotes, while numbers and booleans are wrapped in backticks,
// for example integer `5`. Arrays and objects are named only by their kind, never by their
// content.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
        return "string " + value.dump();
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

// An explicit null passes only for OptionalString. The return after the switch covers values
// outside the enum.
bool matches(const nlohmann::json& value, ArgType type) {
    switch (type) {
    case ArgType::String:
        return value.is_string();
    case ArgType::Bool:
        return value.is_boolean();
    case ArgType::OptionalString:
        return value.is_string() || value.is_null();
    }
    return false;
}

}  // namespace

std::string type_mismatch_reason(const nlohmann::json& value, ArgType expected) {
    // Every type other than Bool is reported as "a string", OptionalString included.
    const char* wanted = expected == ArgType::Bool ? "a boolean" : "a string";
    return "invalid type: " + describe(value) + ", expected " + wanted;
}

Result<std::vector<nlohmann::json>> read_args(const std::string& command, std::span<const ArgSpec> specs,
                                              const nlohmann::json& args) {
    std::vector<nlohmann::json> values;
    values.reserve(specs.size());
    for (const auto& spec : specs) {
        // When `args` is not an object, the iterator starts at end, so every key counts as
        // missing.
        auto it = args.is_object() ? args.find(spec.key) : args.end();
        if (it == args.end()) {
            // The null placeholder keeps each value at its spec's index, which CommandCall::str
            // relies on. With specs {key, value} and args {"key":"a"}, the result is "command
            // g_insert missing required key value".
            if (spec.type == ArgType::OptionalString) {
                values.emplace_back(nullptr);
                continue;
            }
            return make_error("command " + command + " missing required key " + spec.key);
        }
        if (!matches(*it, spec.type))
            return make_error("invalid args `" + std::string(spec.key) + "` for command `" + command +
                              "`: " + type_mismatch_reason(*it, spec.type));
        values.push_back(*it);
    }
    return values;
}

}  // namespace lumecta::cmds
