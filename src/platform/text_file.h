#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace lumecta::platform {

// Reads a whole file as text; fails with the system's error text when it cannot
// be opened or read.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Creates the parent folders if needed and replaces the file's content.
Status write_text_file(const std::filesystem::path& path, const std::string& text);

}  // namespace lumecta::platform
