#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common_result.h"

struct sqlite3;

// Accounts, sessions and batches in SQLite. Every statement is prepared with bound
// parameters; no outside text ever becomes part of SQL. One connection behind a
// mutex is plenty for a service whose requests each run a handful of statements.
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

struct BatchRecord {
    std::string principal;
    std::int64_t count = 0;
    std::int64_t used = 0;
    std::int64_t created_at = 0;
};

class Store {
public:
    static Result<std::unique_ptr<Store>> open(const std::string& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Users. `password_hash` is an Argon2id string made by hash_password.
    Status add_user(const std::string& username, const std::string& nickname,
                    const std::string& password_hash, std::int64_t now);
    Result<bool> remove_user(const std::string& username);
    Result<std::vector<UserRecord>> list_users();
    // The user and the stored hash, or nothing when there is no such user.
    Result<std::optional<std::pair<UserRecord, std::string>>> find_user(const std::string& username);

    // Sessions are found by the SHA-256 of their token; the token itself is never stored.
    Status add_session(const std::string& token_hash, std::int64_t user_id,
                       const std::string& device_id, const std::string& login_type,
                       std::int64_t now, std::int64_t expires_at);
    Result<SessionLookup> find_session(const std::string& token_hash, std::int64_t now);
    Status revoke_session(std::int64_t session_id);
    // Shortens a session to at most `expires_at` (used when a token is rotated).
    Status limit_session(std::int64_t session_id, std::int64_t expires_at);
    // Revokes every live session of the user on that device.
    Status revoke_device_sessions(std::int64_t user_id, const std::string& device_id);
    // A login's session step as one transaction, so that concurrent logins cannot
    // pass the device limit together: revokes the device's sessions, counts the other
    // devices with a live session and, below `device_limit`, adds the new session.
    // Gives false, with nothing changed, when the limit is reached.
    Result<bool> open_login_session(const std::string& token_hash, std::int64_t user_id,
                                    const std::string& device_id, const std::string& login_type,
                                    int device_limit, std::int64_t now, std::int64_t expires_at);
    // Distinct devices with a live session, not counting `except_device`.
    Result<int> count_other_devices(std::int64_t user_id, const std::string& except_device,
                                    std::int64_t now);

    // Drops sessions that ended before `sessions_before` and batches made before
    // `batches_before`, so that the tables do not grow without bound.
    Status purge(std::int64_t sessions_before, std::int64_t batches_before);

    // Batches.
    Result<bool> add_batch(const std::string& batch_id, const std::string& principal,
                           std::int64_t count, const std::string& nonce, std::int64_t now);
    Result<std::optional<BatchRecord>> find_batch(const std::string& batch_id);
    // Counts one use of the batch when it is below its count; false when used up.
    Result<bool> use_batch(const std::string& batch_id);

private:
    explicit Store(sqlite3* db);
    Status exec(const char* sql);

    sqlite3* m_db;
    std::mutex m_mutex;
};

// Argon2id (libsodium's crypto_pwhash_str) with the given cost.
Result<std::string> hash_password(const std::string& password, std::uint64_t ops_limit,
                                  std::size_t mem_limit_bytes);
bool verify_password(const std::string& hash, const std::string& password);

}  // namespace lumecta::service
