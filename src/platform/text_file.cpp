/*
 * Whole-file text helpers. Reading opens in binary mode and appends fixed-size chunks; writing
 * creates missing parent folders and truncates the file in place. Both report failures with the
 * system's error text.
 */
#include "platform/text_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/os_error.h"

namespace lumecta::platform {

Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return make_error(platform::os_error_text(errno));
    // Read in chunks: GCC 12 reports a false null dereference inside
    // istreambuf_iterator at -O2, which -Werror turns into a build failure.
    std::string text;
    char chunk[8192];
    // The last, short read sets failbit but still reports its count, so the tail is kept: 10000
    // bytes arrive as 8192 and then 1808.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Only badbit is an error; the eof and fail states left by the final short read are expected.
    if (in.bad())
        return make_error(platform::os_error_text(errno));
    return text;
}

Status write_text_file(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return make_error(ec.message());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return make_error(platform::os_error_text(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out)
        return make_error(platform::os_error_text(errno));
    return ok_status();
}

}  // namespace lumecta::platform
