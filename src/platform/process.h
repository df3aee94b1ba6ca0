#pragma once

#include <optional>

namespace lumecta::platform {

// Milliseconds since the operating system started this process, or nothing when
// the system does not say. Used to report how long start-up took.
std::optional<double> ms_since_process_start();

}  // namespace lumecta::platform
