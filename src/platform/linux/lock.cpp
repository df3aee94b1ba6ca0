/*
 * Linux side of FileLock. acquire opens the file and takes an flock without waiting, and the
 * descriptor kept in m_handle holds the lock until the destructor or a move-assignment closes it.
 * Moves pass the descriptor on and leave -1 behind, so only one object closes it.
 */
#include "platform/lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace lumecta::platform {

FileLock::FileLock(FileLock&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (m_handle >= 0)
            ::close(static_cast<int>(m_handle));
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

Result<LockOutcome> FileLock::acquire(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return make_error(os_error_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return LockOutcome::HeldElsewhere;
        return make_error(os_error_text(err));
    }
    // The previous lock is released only once the new one is held, so a failed or refused acquire
    // leaves an earlier lock in place.
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
    m_handle = fd;
    return LockOutcome::Acquired;
}

}  // namespace lumecta::platform
