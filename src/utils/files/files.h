#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/lock.h"
#include "platform/text_file.h"

namespace lumecta::files {

// Relative location of the single-instance lock below the local data folder.
inline constexpr const char* kLockFileRelative = "locks/com.orvex.lumecta";

// Builds the lock path below `local_data_root`, creates its folders and takes the
// lock. HeldElsewhere means another copy of the program runs.
Result<platform::LockOutcome> take_instance_lock(const std::filesystem::path& local_data_root,
                                                 platform::FileLock& lock);

// The configuration folder joined with a file name.
Result<std::filesystem::path> config_file_path(const std::string& name);

}  // namespace lumecta::files
