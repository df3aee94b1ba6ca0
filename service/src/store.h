#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common_result.h"
#include "config.h"
#include "request_limits.h"

// Accounts, sessions and batches, behind one interface with two backends: an SQLite
// file (the embedded default) and a PostgreSQL database that several service instances
// share. Every statement of both is prepared with bound parameters; no outside text
// ever becomes part of SQL. Each method that changes more than one row is one
// transaction, so that concurrent requests, on one instance or on several, cannot
// interleave inside it.
namespace lumecta::service {

struct UserRecord {
    std::int64_t id = 0;
    std::string username;
    std::string nickname;
    std::int64_t created_at = 0;
};

enum class SessionState { valid, expired, revoked, unknown };

struct SessionLookup {
    SessionState state = SessionState::unknown;
    std::int64_t session_id = 0;
    std::int64_t expires_at = 0;
    std::string device_id;
    UserRecord user;
};

SessionState session_state(bool revoked, std::int64_t expires_at, std::int64_t now);

// A new session: the SHA-256 of its token (the token itself is never stored), whose it
// is, and how long it lasts.
struct NewSession {
    std::string token_hash;
    std::int64_t user_id = 0;
    std::string device_id;
    std::string login_type;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
};

enum class BatchUse { taken, unknown, used_up };

class Store {
public:
    // `database` is a PostgreSQL connection address ("postgresql://…" or
    // "postgres://…") or the path of an SQLite file. The schema is created or brought
    // up to date before the store is handed out.
    static Result<std::unique_ptr<Store>> open(const std::string& database, const DatabasePool& pool = {});
    static bool is_postgresql_address(const std::string& database);

    virtual ~Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Users. `password_hash` is an Argon2id string made by hash_password.
    virtual Status add_user(const std::string& username, const std::string& nickname,
                            const std::string& password_hash, std::int64_t now) = 0;
    virtual Result<bool> remove_user(const std::string& username) = 0;
    // Ordered by the bytes of the user name.
    virtual Result<std::vector<UserRecord>> list_users() = 0;
    // The user and the stored hash, or nothing when there is no such user.
    virtual Result<std::optional<std::pair<UserRecord, std::string>>> find_user(const std::string& username) = 0;

    virtual Result<SessionLookup> find_session(const std::string& token_hash, std::int64_t now) = 0;
    virtual Status revoke_session(std::int64_t session_id) = 0;
    // A login's session step as one transaction, so that concurrent logins cannot
    // pass the device limit together: revokes the device's sessions, counts the other
    // devices with a live session and, below `device_limit`, adds the new session.
    // Gives false, with nothing changed, when the limit is reached.
    virtual Result<bool> open_login_session(const NewSession& session, int device_limit) = 0;
    // A token's renewal as one transaction: when the session `old_session_id` is still
    // live on `session.device_id`, adds the new session and shortens the old one to end
    // at `old_ends_at` at the latest. Gives false, with nothing changed, when the old
    // session was revoked, has expired or belongs to another device meanwhile.
    virtual Result<bool> rotate_session(std::int64_t old_session_id, const NewSession& session,
                                        std::int64_t old_ends_at) = 0;

    // Drops sessions that ended before `sessions_before` and batches made before
    // `batches_before`, so that the tables do not grow without bound.
    virtual Status purge(std::int64_t sessions_before, std::int64_t batches_before) = 0;

    // Batches. Adding gives false when the id is already taken.
    virtual Result<bool> add_batch(const std::string& batch_id, const std::string& principal,
                                   std::int64_t count, const std::string& nonce, std::int64_t now) = 0;
    // Counts one use of the batch in one step, when the batch belongs to `principal`,
    // was made at `made_since` or later and has uses left.
    virtual Result<BatchUse> use_batch(const std::string& batch_id, const std::string& principal,
                                       std::int64_t made_since) = 0;

    // The limits every instance sharing this store must see, or nothing when the store
    // is one process's own (the caller then keeps its limits in memory). `clock` tells
    // the time for the removal of expired entries.
    virtual std::unique_ptr<RequestLimits> shared_limits(Clock clock) {
        (void)clock;
        return nullptr;
    }

    // The schema version this build creates and migrates to, and the one the store has.
    virtual Result<int> schema_version() = 0;

protected:
    Store() = default;
};

// Argon2id (libsodium's crypto_pwhash_str) with the given cost.
Result<std::string> hash_password(const std::string& password, std::uint64_t ops_limit,
                                  std::size_t mem_limit_bytes);
bool verify_password(const std::string& hash, const std::string& password);

}  // namespace lumecta::service
