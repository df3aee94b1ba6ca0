#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <system_error>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/text_file.h"

namespace lumecta::platform {
namespace {

Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return make_error(os_error_text(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok_status();
}

// After a rename the folder entry itself must reach the disk too, or a power
// loss could bring back the old name.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Writes `content` into the temporary file `fd` (named `temp`), makes it reach the
// disk and renames it over `target`: `status` says whether that may start (the
// caller's preparation of the file went well). On failure the temporary file is
// removed and the system's error text returned.
Status put_in_place(int fd, const std::string& temp, const std::string& target, std::string_view content,
                    Status status) {
    if (status)
        status = write_all(fd, content);
    if (status && ::fsync(fd) != 0)
        status = make_error(os_error_text(errno));
    if (::close(fd) != 0 && status)
        status = make_error(os_error_text(errno));
    if (status && ::rename(temp.c_str(), target.c_str()) != 0)
        status = make_error(os_error_text(errno));
    if (!status) {
        ::unlink(temp.c_str());
        return status;
    }
    const auto folder = std::filesystem::path(target).parent_path();
    sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
    return ok_status();
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view content) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return make_error("cannot create the folder " + folder.string() + ": " + ec.message());

    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return make_error("cannot create a temporary file in " + folder.string() + ": " +
                          os_error_text(errno));

    if (auto written = put_in_place(fd, temp, path.string(), content, ok_status()); !written)
        return make_error("cannot write " + path.string() + ": " + written.error());
    return ok_status();
}

namespace {

// The permissions a new file gets from this process: 0666 less the file mode
// creation mask, read without changing the mask (changing it to read it would race
// with other threads creating files).
mode_t new_file_mode() {
    mode_t mask = 022;
    if (auto status = read_text_file("/proc/self/status")) {
        auto at = status->find("\nUmask:");
        if (at != std::string::npos)
            mask = static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8)) & 0777;
    }
    return 0666 & ~mask;
}

// The old way: truncate and write in place. Used only where the file cannot be
// replaced by another one.
Status write_in_place(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return make_error(os_error_text(errno));
    Status status = write_all(fd, content);
    if (::close(fd) != 0 && status)
        status = make_error(os_error_text(errno));
    return status;
}

}  // namespace

Status replace_user_file(const std::filesystem::path& path, std::string_view content) {
    std::string target = path.string();
    struct stat link_stat {};
    if (::lstat(target.c_str(), &link_stat) == 0 && S_ISLNK(link_stat.st_mode)) {
        // The file the link names is replaced, not the link. A link that leads
        // nowhere is written through as before, which creates its file.
        char* resolved = ::realpath(target.c_str(), nullptr);
        if (!resolved)
            return write_in_place(target, content);
        target = resolved;
        std::free(resolved);
    }

    struct stat old_stat {};
    const bool exists = ::stat(target.c_str(), &old_stat) == 0;
    if (exists && !S_ISREG(old_stat.st_mode))
        return write_in_place(target, content);
    if (exists) {
        // Only a file the user may write is replaced; its folder alone does not decide.
        const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (probe < 0)
            return make_error(os_error_text(errno));
        ::close(probe);
    }

    const std::filesystem::path resolved_path(target);
    const auto folder = resolved_path.parent_path().empty() ? std::filesystem::path(".") : resolved_path.parent_path();
    std::string temp = (folder / ("." + resolved_path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (exists && (error == EACCES || error == EPERM || error == EROFS))
            return write_in_place(target, content);
        return make_error(os_error_text(error));
    }

    Status status = ok_status();
    if (exists) {
        // The owner is kept where the system allows it (a file of another user
        // becomes the user's own otherwise); the permissions always are.
        [[maybe_unused]] const int owner_kept = ::fchown(fd, old_stat.st_uid, old_stat.st_gid);
        if (::fchmod(fd, old_stat.st_mode & 07777) != 0)
            status = make_error(os_error_text(errno));
    } else if (::fchmod(fd, new_file_mode()) != 0) {
        status = make_error(os_error_text(errno));
    }
    return put_in_place(fd, temp, target, content, std::move(status));
}

}  // namespace lumecta::platform
