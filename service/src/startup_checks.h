#pragma once

#include <string>

#include "common_result.h"
#include "config.h"

// Checks made at start, before the service opens or writes anything, so that a
// deployment mistake ends with one clear line and leaves the state folder as it was.
namespace lumecta::service {

// When root runs the service or its user commands on a database folder that belongs
// to another user (the service's system user), the process continues as that user
// and its group. The database files it then creates belong to the service, which
// could not open them if root owned them.
Status become_database_owner(const std::string& database);

// The database's folder must exist and be writable by this process, and an existing
// database file must be readable and writable.
Status check_database_location(const std::string& database);

// A TLS listener needs both the certificate and the key, and both must be readable.
Status check_tls_files(const ListenConfig& listen);

}  // namespace lumecta::service
