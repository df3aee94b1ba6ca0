#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/facts.h"

namespace lumecta::app {

// The name of the application id file in the configuration folder.
inline constexpr const char* kAppIdFileName = "appid";
// The text the process stops with when the id can be neither read nor written.
inline constexpr const char* kAppIdFailure = "failed to get appid";

// A new time-based (version 1) UUID in its 36-character lower-case text form.
// The node is the first adapter's hardware address, or six random bytes with the
// multicast bit set (so it can never equal a real adapter's address) when no
// address is found. The clock sequence comes from a process-wide counter that
// starts at a random value, so two ids made within the same clock tick differ.
Result<std::string> make_uuid_v1(platform::PlatformFacts& facts);

// Reads the `appid` file of `config_dir` and answers its trimmed content (an
// empty file gives an empty id). When the file cannot be read, makes a new UUID,
// writes it there (creating the folder) and answers it. Fails with
// "failed to get appid" when it can be neither read nor written.
Result<std::string> obtain_app_id(const std::filesystem::path& config_dir, platform::PlatformFacts& facts);

}  // namespace lumecta::app
