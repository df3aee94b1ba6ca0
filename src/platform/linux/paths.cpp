/*
 * Resolves per-user folders. An XDG variable is used when it holds an absolute path; otherwise
 * home_dir supplies the home folder, from HOME or else the password database. config_dir builds on
 * roaming_data_dir and passes any error on unchanged.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace lumecta::platform {
namespace {

Result<std::filesystem::path> home_dir() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return make_error("cannot determine the home folder");
}

// XDG base folders must be absolute; a relative value is ignored as the
// specification of those variables asks.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback_below_home) {
    if (const char* value = std::getenv(variable); value && *value == '/')
        return std::filesystem::path(value);
    auto home = home_dir();
    if (!home)
        return home;
    // For example, with XDG_DATA_HOME unset and HOME=/home/a, local_data_dir gives
    // /home/a/.local/share.
    return *home / fallback_below_home;
}

}  // namespace

Result<std::filesystem::path> roaming_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> local_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> config_dir() {
    auto root = roaming_data_dir();
    if (!root)
        return root;
    return *root / kAppIdentifier;
}

}  // namespace lumecta::platform
