/*
 * Start-up checks on the deployment. One may switch a root process to the owner of the database
 * folder. Others test that the folder, the database file and any TLS files are usable by the
 * process's current user. Each failure becomes one error naming the path, the user and the
 * system's reason. The access tests depend on the process's identity, so their results differ
 * before and after become_database_owner.
 */
#include "startup_checks.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumecta::service {

namespace {

namespace fs = std::filesystem;

// "state/db.sqlite" gives "state", and a bare "db.sqlite" gives the current folder ".".
fs::path folder_of(const std::string& database) {
    fs::path file(database);
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// "user lumecta (uid 998)", or the bare uid when the user has no name.
std::string this_user() {
    const uid_t uid = geteuid();
    const passwd* entry = getpwuid(uid);
    std::string id = "uid " + std::to_string(uid);
    return entry ? "user " + std::string(entry->pw_name) + " (" + id + ")" : id;
}

}  // namespace

Status become_database_owner(const std::string& database) {
    if (geteuid() != 0)
        return ok_status();
    struct stat folder {};
    // A folder that cannot be examined, or that root owns, leaves the process running as root.
    if (stat(folder_of(database).c_str(), &folder) != 0 || folder.st_uid == 0)
        return ok_status();
    // The owner's own groups when it has an entry, else the folder's group alone.
    gid_t group = folder.st_gid;
    bool grouped = false;
    if (const passwd* entry = getpwuid(folder.st_uid)) {
        group = entry->pw_gid;
        // Groups are set while the process is still root and the uid is set last, since after
        // setuid the process can no longer change its groups or gid.
        grouped = initgroups(entry->pw_name, group) == 0;
    } else {
        grouped = setgroups(0, nullptr) == 0;
    }
    // The || stops at the first failing call, so errno describes that call.
    if (!grouped || setgid(group) != 0 || setuid(folder.st_uid) != 0)
        return make_error("cannot switch to the owner (uid " + std::to_string(folder.st_uid) +
                          ") of the database folder " + folder_of(database).string() + ": " +
                          std::strerror(errno));
    return ok_status();
}

Status check_database_location(const std::string& database) {
    const fs::path folder = folder_of(database);
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return make_error("the database folder " + folder.string() + " does not exist");
    // Creating files in the folder needs write and search permission on it. A database file that
    // does not exist yet passes, since SQLite creates it.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return make_error("the database folder " + folder.string() + " is not writable by " + this_user() +
                          ": " + std::strerror(errno));
    if (fs::exists(database, ec) && access(database.c_str(), R_OK | W_OK) != 0)
        return make_error("the database " + database + " is not readable and writable by " + this_user() +
                          ": " + std::strerror(errno));
    return ok_status();
}

Status check_tls_files(const ListenConfig& listen) {
    if (listen.tls_certificate.empty() && listen.tls_private_key.empty())
        return ok_status();
    if (listen.tls_certificate.empty() || listen.tls_private_key.empty())
        return make_error("service configuration: listen.tls_certificate and listen.tls_private_key "
                          "must be given together");
    for (const std::string& path : {listen.tls_certificate, listen.tls_private_key}) {
        // Only tests that each file opens for reading; the contents are not examined.
        if (!std::ifstream(path))
            return make_error("cannot read the TLS file " + path + " as " + this_user() + ": " +
                              std::strerror(errno));
    }
    return ok_status();
}

}  // namespace lumecta::service
