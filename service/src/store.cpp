/*
 * Chooses the backend from the database address and holds the helpers that do not depend on a
 * backend: the session state rule and Argon2id password hashing through libsodium.
 */
#include "store.h"

#include <sodium.h>

#include "postgres_store.h"
#include "sqlite_store.h"

namespace lumecta::service {

bool Store::is_postgresql_address(const std::string& database) {
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

Result<std::unique_ptr<Store>> Store::open(const std::string& database, const DatabasePool& pool) {
    if (is_postgresql_address(database)) return PostgresStore::open(database, pool);
    return SqliteStore::open(database);
}

SessionState session_state(bool revoked, std::int64_t expires_at, std::int64_t now) {
    if (revoked) return SessionState::revoked;
    // Example: expires_at 100 at now 100 is already expired. A revoked session reports revoked
    // whatever the time.
    return expires_at <= now ? SessionState::expired : SessionState::valid;
}

Result<std::string> hash_password(const std::string& password, std::uint64_t ops_limit,
                                  std::size_t mem_limit_bytes) {
    // sodium_init gives 1 when libsodium is already initialised, so calling it on every hash is
    // harmless; only a negative value is a failure.
    if (sodium_init() < 0) return make_error("libsodium could not be initialised");
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), ops_limit, mem_limit_bytes,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return make_error("password hashing ran out of memory");
    return std::string(hash);
}

bool verify_password(const std::string& hash, const std::string& password) {
    if (sodium_init() < 0) return false;
    // False covers both a wrong password and a hash string libsodium cannot parse.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace lumecta::service
