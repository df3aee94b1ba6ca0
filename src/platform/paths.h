#pragma once

#include <filesystem>

#include "common/result.h"

namespace lumecta::platform {

// The application identifier; it names the per-user configuration folder.
inline constexpr const char* kAppIdentifier = "com.orvex.lumectawin";

// The per-user roaming configuration root (Linux: $XDG_CONFIG_HOME or ~/.config).
Result<std::filesystem::path> roaming_data_dir();

// The per-user local application-data root (Linux: $XDG_DATA_HOME or ~/.local/share).
Result<std::filesystem::path> local_data_dir();

// roaming_data_dir() joined with the application identifier.
Result<std::filesystem::path> config_dir();

}  // namespace lumecta::platform
