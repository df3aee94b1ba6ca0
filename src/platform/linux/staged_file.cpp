#include "platform/staged_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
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

namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
    return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

std::string staged_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".update-"; }

// The six characters mkostemp puts in place of XXXXXX.
bool is_temporary_suffix(std::string_view suffix) {
    return suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0;
           });
}

}  // namespace

Result<StagedFile> StagedFile::create_beside(const std::filesystem::path& target) {
    std::string temp = (folder_of(target) / (staged_prefix(target) + "XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return make_error("cannot write beside " + target.string() + ": " + os_error_text(errno));
    // The lock says "in use" to remove_stale_beside, in any process, and goes with
    // the descriptor, however the download ends.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return StagedFile(temp, target, fd);
}

std::size_t StagedFile::remove_stale_beside(const std::filesystem::path& target) {
    const std::string prefix = staged_prefix(target);
    std::error_code ec;
    std::size_t removed = 0;
    for (std::filesystem::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !is_temporary_suffix(std::string_view(name).substr(prefix.size())))
            continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        // Removed while locked here, so that no download can take it up meanwhile.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(it->path().c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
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
    // Renamed while still open, and so still locked: a clean-up of stale staged
    // files cannot take it away between the two steps.
    if (::rename(m_path.c_str(), m_target.c_str()) != 0)
        return make_error("cannot replace " + m_target.string() + ": " + os_error_text(errno));
    m_path.clear();
    ::close(m_fd);
    m_fd = -1;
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
    // The new run starts as the user started this one: without the settings this
    // run made for its own helper processes, which it would otherwise take for the
    // user's own and pass on to every program it starts.
    ChildEnvironmentBlock environment;
    ::execve(executable.c_str(), argv.data(), environment.data());
    return make_error("cannot start " + executable.string() + ": " + os_error_text(errno));
}

}  // namespace lumecta::platform
