#pragma once

#include <mutex>

#include "store.h"

struct sqlite3;

// The embedded backend: one SQLite file, one connection behind a mutex, which is plenty
// for a single service instance whose requests each run a handful of statements.
namespace lumecta::service {

class SqliteStore final : public Store {
public:
    static Result<std::unique_ptr<Store>> open(const std::string& path);
    ~SqliteStore() override;

    Status add_user(const std::string& username, const std::string& nickname, const std::string& password_hash,
                    std::int64_t now) override;
    Result<bool> remove_user(const std::string& username) override;
    Result<std::vector<UserRecord>> list_users() override;
    Result<std::optional<std::pair<UserRecord, std::string>>> find_user(const std::string& username) override;
    Result<SessionLookup> find_session(const std::string& token_hash, std::int64_t now) override;
    Status revoke_session(std::int64_t session_id) override;
    Result<bool> open_login_session(const NewSession& session, int device_limit) override;
    Result<bool> rotate_session(std::int64_t old_session_id, const NewSession& session,
                                std::int64_t old_ends_at) override;
    Status purge(std::int64_t sessions_before, std::int64_t batches_before) override;
    Result<bool> add_batch(const std::string& batch_id, const std::string& principal, std::int64_t count,
                           const std::string& nonce, std::int64_t now) override;
    Result<BatchUse> use_batch(const std::string& batch_id, const std::string& principal,
                               std::int64_t made_since) override;
    Result<int> schema_version() override;

private:
    explicit SqliteStore(sqlite3* db);
    Status exec(const char* sql);
    Status migrate();
    Status insert_session(const NewSession& session);
    // Runs `step` inside BEGIN IMMEDIATE; commits when it gives true, rolls back otherwise.
    template <typename Step>
    Result<bool> in_write_transaction(Step step);

    sqlite3* m_db;
    std::mutex m_mutex;
};

}  // namespace lumecta::service
