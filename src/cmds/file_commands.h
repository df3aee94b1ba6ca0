#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumecta::cmds {

// Whole-file access for the views, by full path as the views got it from a
// file dialog. The path is used unchanged.

// Decodes `b64` (strict standard Base64) and writes the bytes to `file`,
// creating or truncating it. Answers null. Invalid Base64 fails with
// "failed decode base64" before the file is touched; open and write failures
// answer the system's error text "<description> (os error N)". Folders are not
// created.
Result<nlohmann::json> save_file_b64(const std::string& file, const std::string& b64);

// Answers the whole file as a data URL: "data:<type>;base64,<content>", the
// type judged from the leading bytes. Failures (missing file, no permission, a
// folder) answer the system's error text.
Result<nlohmann::json> read_file_dataurl(const std::string& file);

// Answers the whole file as text. Fails with "failed to open file" when it
// cannot be opened and "failed to read file" when reading fails (a folder, for
// one) or the content is not valid UTF-8.
Result<nlohmann::json> read_file_string(const std::string& file);

}  // namespace lumecta::cmds
