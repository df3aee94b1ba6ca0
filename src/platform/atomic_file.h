#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace lumecta::platform {

// Replaces the file at `path` with `content` so that a crash, a kill or a power
// loss at any moment leaves either the complete old file or the complete new one:
// the content goes to a temporary file in the same folder, is flushed to the disk,
// and is then renamed over `path`. Missing parent folders are created. The new
// file is readable and writable by the owner only, since these files may hold a
// login token.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace lumecta::platform
