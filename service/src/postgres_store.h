#pragma once

#include <memory>

#include "pg_pool.h"
#include "store.h"

// The backend for several service instances: one PostgreSQL database reached through a
// bounded pool of libpq connections. Besides accounts, sessions and batches it keeps the
// replay memory and the per-minute limits, so that they hold across instances.
namespace lumecta::service {

class PostgresStore final : public Store {
public:
    static Result<std::unique_ptr<Store>> open(const std::string& address, const DatabasePool& pool);
    ~PostgresStore() override;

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
    std::unique_ptr<RequestLimits> shared_limits(Clock clock) override;
    Result<int> schema_version() override;

    pg::Pool& pool() { return *m_pool; }

private:
    explicit PostgresStore(std::unique_ptr<pg::Pool> pool);
    Status migrate();
    // One statement on a connection of its own, outside any explicit transaction.
    Result<pg::Rows> run(const pg::Statement& statement, const pg::Params& params = {});

    std::unique_ptr<pg::Pool> m_pool;
};

}  // namespace lumecta::service
