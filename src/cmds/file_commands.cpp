#include "cmds/file_commands.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/os_error.h"
#include "utils/files/base64.h"
#include "utils/files/mime.h"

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

// Outcome of reading a whole file: the bytes, or the errno of the failing step
// and whether that step was the open.
struct ReadOutcome {
    std::string bytes;
    int error = 0;
    bool open_failed = false;
};

// Reads the whole file with C stdio. A folder opens on some systems and then
// fails at the first read (EISDIR), which is reported like any read error. The
// size from the file system is only a hint to size the buffer once; reading
// goes on until the end of the file in any case.
ReadOutcome read_whole_file(const std::string& path) {
    ReadOutcome outcome;
    errno = 0;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        outcome.error = errno;
        outcome.open_failed = true;
        return outcome;
    }
    std::error_code size_error;
    const auto hint = std::filesystem::file_size(path, size_error);
    std::size_t capacity = size_error ? 0 : static_cast<std::size_t>(hint);
    // One byte more than the expected size, so the end of file shows up in the
    // same read and the buffer never grows for a file of the expected size.
    outcome.bytes.resize(capacity + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == outcome.bytes.size())
            outcome.bytes.resize(outcome.bytes.size() * 2 + 65536);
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
    auto bytes = files::base64_decode(b64);
    if (!bytes)
        return make_error("failed decode base64");
    if (has_nul(file))
        return make_error(kNulInPath);

    errno = 0;
    FileHandle out(std::fopen(file.c_str(), "wb"));
    if (!out)
        return make_error(platform::os_error_text(errno));
    errno = 0;
    if (std::fwrite(bytes->data(), 1, bytes->size(), out.get()) != bytes->size())
        return make_error(platform::os_error_text(errno != 0 ? errno : EIO));
    // Closing flushes the buffered tail, so its failure is a write failure too.
    errno = 0;
    if (std::fclose(out.release()) != 0)
        return make_error(platform::os_error_text(errno != 0 ? errno : EIO));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> read_file_dataurl(const std::string& file) {
    if (has_nul(file))
        return make_error(kNulInPath);
    auto outcome = read_whole_file(file);
    if (outcome.error != 0)
        return make_error(platform::os_error_text(outcome.error));

    const std::string_view type = files::detect_mime(outcome.bytes);
    constexpr std::string_view kData = "data:";
    constexpr std::string_view kBase64 = ";base64,";
    std::string url;
    url.reserve(kData.size() + type.size() + kBase64.size() +
                files::base64_encoded_size(outcome.bytes.size()));
    url += kData;
    url += type;
    url += kBase64;
    files::base64_encode_append(outcome.bytes, url);
    return nlohmann::json(std::move(url));
}

Result<nlohmann::json> read_file_string(const std::string& file) {
    if (has_nul(file))
        return make_error("failed to open file");
    auto outcome = read_whole_file(file);
    if (outcome.open_failed)
        return make_error("failed to open file");
    if (outcome.error != 0 || !is_valid_utf8(outcome.bytes))
        return make_error("failed to read file");
    return nlohmann::json(std::move(outcome.bytes));
}

bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Plain ASCII goes eight bytes at a time.
        if (i + 8 <= size) {
            std::uint64_t chunk;
            std::memcpy(&chunk, bytes + i, 8);
            if ((chunk & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;  // overlong below U+0800
            if (lead == 0xED)
                high = 0x9F;  // UTF-16 surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;  // overlong below U+10000
            if (lead == 0xF4)
                high = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        if (i + length > size)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
                return false;
        i += length;
    }
    return true;
}

}  // namespace lumecta::cmds
