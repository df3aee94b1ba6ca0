#pragma once

#include <nlohmann/json.hpp>

namespace lumecta::app {

// The settings keys with their default values, in the order they are declared.
// `should_serve_local` has deliberately no default: it reads as null until the
// settings view first writes it.
nlohmann::ordered_json settings_defaults();

}  // namespace lumecta::app
