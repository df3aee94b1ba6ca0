#pragma once

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumecta::cmds {

enum class ArgType {
    String,
    Bool,
    // A string that may be absent or null; it reads as JSON null then.
    OptionalString,
};

struct ArgSpec {
    const char* key;
    ArgType type;
};

// Reads the named members of `args` in the order of `specs`. The first missing or
// mistyped member ends the reading with the bridge's error text for it.
Result<std::vector<nlohmann::json>> read_args(const std::string& command, std::span<const ArgSpec> specs,
                                              const nlohmann::json& args);

// The JSON reader's description of why `value` is not of `expected` type, e.g.
// invalid type: string "true", expected a boolean
std::string type_mismatch_reason(const nlohmann::json& value, ArgType expected);

}  // namespace lumecta::cmds
