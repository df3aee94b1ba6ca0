#pragma once

#include <filesystem>
#include <optional>

namespace lumecta::platform {

// Milliseconds since the operating system started this process, or nothing when
// the system does not say. Used to report how long start-up took.
std::optional<double> ms_since_process_start();

// The full path of the running executable (empty when unknown), as the
// autostart entry must name it.
std::filesystem::path executable_path();

}  // namespace lumecta::platform
