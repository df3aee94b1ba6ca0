#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumecta::local_server {

// The file in the configuration folder that keeps the local server's access token.
// It is not part of the settings file, which every window reads: only the settings
// view asks for the token, to show it.
inline constexpr const char* kTokenFileName = "local_server_token";

// The token that callers of a server listening beyond this computer send as
// `Authorization: Bearer <token>`. Made on first use from 32 random bytes (43
// characters of URL-safe Base64) and written to the token file, readable by its owner
// only; later calls read it back. A file that is empty or damaged is replaced.
Result<std::string> load_or_create_token(const std::filesystem::path& config_dir);

// Compares a presented token with the real one in time that does not depend on where
// they differ.
bool token_matches(std::string_view presented, std::string_view token);

}  // namespace lumecta::local_server
