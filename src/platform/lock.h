#pragma once

#include <filesystem>

#include "common/result.h"

namespace lumecta::platform {

enum class LockOutcome { Acquired, HeldElsewhere };

// An exclusive, non-blocking lock on an open file. The file stays open (and so
// locked) until the object is destroyed or the process ends.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock();

    // Opens `path` for reading and writing, creating it if absent and never
    // truncating it, then asks for the lock without waiting. An error means the
    // file could not be opened at all.
    Result<LockOutcome> acquire(const std::filesystem::path& path);

private:
    // Native handle: a file descriptor on Linux, a HANDLE value on Windows.
    long long m_handle = -1;
};

}  // namespace lumecta::platform
