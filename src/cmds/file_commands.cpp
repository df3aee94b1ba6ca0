#include "cmds/file_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "common/base64.h"
#include "utils/files/mime.h"
#include "common/utf8.h"

namespace lumecta::cmds {

namespace {

// A path with a NUL byte would be cut short by the system and name another
// file, so it is refused before any system call.
constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Whole-file reads end up in memory several times over (bytes, Base64, the reply to
// the view), so files past this size are refused instead of exhausting memory.
constexpr std::uintmax_t kMaxReadBytes = 200ull * 1024 * 1024;
constexpr const char* kTooLarge = "the file is too large to open (more than 200 MB)";
// A pipe would block the reading thread until a writer comes, and a device such as
// /dev/zero never ends: only regular files (and folders, which fail as before) are read.
constexpr const char* kNotRegular = "the path does not name a regular file";

// Outcome of reading a whole file: the bytes, or the errno of the failing step
// and whether that step was the open.
struct ReadOutcome {
    std::string bytes;
    int error = 0;
    bool open_failed = false;
    // A refusal with its own text, made before anything was read.
    const char* refusal = nullptr;
};

// Reads the whole file with C stdio. A folder opens on some systems and then
// fails at the first read (EISDIR), which is reported like any read error. The
// size from the file system is only a hint to size the buffer once; reading
// goes on until the end of the file in any case.
ReadOutcome read_whole_file(const std::string& path) {
    ReadOutcome outcome;
    std::error_code status_error;
    const auto status = std::filesystem::status(path, status_error);
    if (!status_error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
        outcome.refusal = kNotRegular;
        outcome.open_failed = true;
        return outcome;
    }
    errno = 0;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        outcome.error = errno;
        outcome.open_failed = true;
        return outcome;
    }
    std::error_code size_error;
    const auto hint = std::filesystem::file_size(path, size_error);
    if (!size_error && hint > kMaxReadBytes) {
        outcome.refusal = kTooLarge;
        return outcome;
    }
    std::size_t capacity = size_error ? 0 : static_cast<std::size_t>(hint);
    // One byte more than the expected size, so the end of file shows up in the
    // same read and the buffer never grows for a file of the expected size.
    outcome.bytes.resize(capacity + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled > kMaxReadBytes) {
            // The file grew past the limit while it was read.
            outcome.bytes.clear();
            outcome.refusal = kTooLarge;
            return outcome;
        }
        if (filled == outcome.bytes.size())
            outcome.bytes.resize(std::min<std::size_t>(outcome.bytes.size() * 2 + 65536, kMaxReadBytes + 1));
        errno = 0;
        const std::size_t got =
            std::fread(outcome.bytes.data() + filled, 1, outcome.bytes.size() - filled, file.get());
        filled += got;
        if (got == 0 || filled < outcome.bytes.size()) {
            if (std::ferror(file.get())) {
                outcome.error = errno != 0 ? errno : EIO;
                outcome.bytes.clear();
                return outcome;
            }
            if (std::feof(file.get()))
                break;
        }
    }
    outcome.bytes.resize(filled);
    return outcome;
}

}  // namespace

Result<nlohmann::json> save_file_b64(const std::string& file, const std::string& b64) {
    auto bytes = base64_decode(b64);
    if (!bytes)
        return make_error("failed decode base64");
    if (has_nul(file))
        return make_error(kNulInPath);
    // The new content replaces the old file in one step once it is all on the disk,
    // so a write that fails part-way (a full disk) leaves the user's file whole.
    if (auto saved = platform::replace_user_file(file, *bytes); !saved)
        return make_error(saved.error());
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> read_file_dataurl(const std::string& file) {
    if (has_nul(file))
        return make_error(kNulInPath);
    auto outcome = read_whole_file(file);
    if (outcome.refusal)
        return make_error(outcome.refusal);
    if (outcome.error != 0)
        return make_error(platform::os_error_text(outcome.error));

    return nlohmann::json(files::data_url_of(outcome.bytes));
}

Result<nlohmann::json> read_file_string(const std::string& file) {
    if (has_nul(file))
        return make_error("failed to open file");
    auto outcome = read_whole_file(file);
    if (outcome.refusal)
        return make_error(outcome.refusal);
    if (outcome.open_failed)
        return make_error("failed to open file");
    if (outcome.error != 0 || !is_valid_utf8(outcome.bytes))
        return make_error("failed to read file");
    return nlohmann::json(std::move(outcome.bytes));
}

}  // namespace lumecta::cmds
