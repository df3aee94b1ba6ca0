#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

#include "platform/os_error.h"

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

    Status status = write_all(fd, content);
    if (status && ::fsync(fd) != 0)
        status = make_error(os_error_text(errno));
    if (::close(fd) != 0 && status)
        status = make_error(os_error_text(errno));
    if (status && ::rename(temp.c_str(), path.c_str()) != 0)
        status = make_error(os_error_text(errno));
    if (!status) {
        ::unlink(temp.c_str());
        return make_error("cannot write " + path.string() + ": " + status.error());
    }
    sync_folder(folder);
    return ok_status();
}

}  // namespace lumecta::platform
