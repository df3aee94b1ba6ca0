#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumecta::platform {

// A new version of a file, written beside the file it will replace and put in its
// place in one step. Until `commit` the old file is untouched, and a staged file
// that is never committed is removed, so a failed or refused update leaves nothing
// behind. A program that is running from the old file keeps running: the rename
// gives the name to the new file while the old one lives on until it is closed.
class StagedFile {
public:
    // Creates an empty staged file in the folder of `target`, marked as in use for
    // as long as this object holds it.
    static Result<StagedFile> create_beside(const std::filesystem::path& target);

    // Removes the staged files of `target` that no one holds any more: those of a
    // download that was killed, which would otherwise stay beside the program for
    // good. A staged file in use (a download in progress, in this process or
    // another) is left alone. Answers how many were removed.
    static std::size_t remove_stale_beside(const std::filesystem::path& target);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    ~StagedFile();

    const std::filesystem::path& path() const { return m_path; }
    Status write(std::string_view bytes);

    // Gives the staged file the permissions of the target (or rwxr-xr-x when
    // there is none), flushes it to the disk and renames it over the target.
    Status commit();

private:
    StagedFile(std::filesystem::path path, std::filesystem::path target, int fd);
    void discard();

    std::filesystem::path m_path;
    std::filesystem::path m_target;
    int m_fd = -1;
};

// Replaces this process with a new run of `executable` with `arguments` (the
// first of them is the program name). Returns only on failure.
Status replace_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace lumecta::platform
