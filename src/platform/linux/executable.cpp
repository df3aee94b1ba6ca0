/*
 * Returns the running program's path from the /proc/self/exe link, or an empty path when the link
 * cannot be read.
 */
#include "platform/process.h"

#include <system_error>

namespace lumecta::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

}  // namespace lumecta::platform
