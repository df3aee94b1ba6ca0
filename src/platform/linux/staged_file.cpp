#include "platform/staged_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace lumecta::platform {

StagedFile::StagedFile(std::filesystem::path path, std::filesystem::path target, int fd)
    : m_path(std::move(path)), m_target(std::move(target)), m_fd(fd) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_target(std::move(other.m_target)), m_fd(other.m_fd) {
    other.m_fd = -1;
    other.m_path.clear();
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    m_path.clear();
}

Result<StagedFile> StagedFile::create_beside(const std::filesystem::path& target) {
    auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return make_error("cannot write beside " + target.string() + ": " + os_error_text(errno));
    return StagedFile(temp, target, fd);
}

Status StagedFile::write(std::string_view bytes) {
    if (m_fd < 0)
        return make_error("the staged file is closed");
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return make_error("cannot write the update: " + os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok_status();
}

Status StagedFile::commit() {
    if (m_fd < 0)
        return make_error("the staged file is closed");
    struct stat target_stat {};
    mode_t mode = ::stat(m_target.c_str(), &target_stat) == 0 ? (target_stat.st_mode & 07777) : 0755;
    if (::fchmod(m_fd, mode) != 0 || ::fsync(m_fd) != 0)
        return make_error("cannot finish the update file: " + os_error_text(errno));
    if (::close(m_fd) != 0) {
        m_fd = -1;
        return make_error("cannot finish the update file: " + os_error_text(errno));
    }
    m_fd = -1;
    if (::rename(m_path.c_str(), m_target.c_str()) != 0)
        return make_error("cannot replace " + m_target.string() + ": " + os_error_text(errno));
    m_path.clear();
    // The folder entry must reach the disk too, or a power loss could bring back the old file.
    auto folder = m_target.parent_path().empty() ? std::filesystem::path(".") : m_target.parent_path();
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok_status();
}

Status replace_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(executable.c_str(), argv.data());
    return make_error("cannot start " + executable.string() + ": " + os_error_text(errno));
}

}  // namespace lumecta::platform
