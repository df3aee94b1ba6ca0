/*
 * Resolves on-disk locations: the single-instance lock below the local data folder and files in
 * the configuration folder. Each failure becomes an error that names the path involved.
 */
#include "utils/files/files.h"

#include <system_error>

#include "platform/paths.h"

namespace lumecta::files {

Result<platform::LockOutcome> take_instance_lock(const std::filesystem::path& local_data_root,
                                                 platform::FileLock& lock) {
    const auto path = local_data_root / kLockFileRelative;
    std::error_code ec;
    // The error_code overload does not throw, and already existing folders are not an error.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return make_error("cannot create the lock folder " + path.parent_path().string() + ": " +
                          ec.message());
    auto outcome = lock.acquire(path);
    if (!outcome)
        return make_error("cannot open the lock file " + path.string() + ": " + outcome.error());
    return outcome;
}

Result<std::filesystem::path> config_file_path(const std::string& name) {
    auto dir = platform::config_dir();
    // An error from config_dir is returned unchanged.
    if (!dir)
        return dir;
    return *dir / name;
}

}  // namespace lumecta::files
