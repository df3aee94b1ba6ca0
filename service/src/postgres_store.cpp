/*
 * Puts the service's Store on PostgreSQL: opening runs the schema steps inside one locked
 * transaction, single statements borrow a pooled connection for just that call, and session
 * changes run as pool transactions that lock the user's row first, so they queue up per user and
 * are retried on conflict. PostgresLimits keeps the replay memory and per-minute limits in two
 * tables that every instance shares, and its own thread clears expired rows. Both hold the store's
 * pool, so the store must outlive any limits object it hands out.
 */
#include "postgres_store.h"

#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>

namespace lumecta::service {

namespace {

using pg::Params;
using pg::Statement;

// Every parameter travels as text, so numbers go as decimal strings; casts such as $1::integer in
// the SQL turn them back into numbers.
std::string num(std::int64_t value) { return std::to_string(value); }

// Each entry brings the schema from the version before it to its own number.
constexpr const char* kMigrations[] = {R"sql(
CREATE TABLE users (
  id BIGSERIAL PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE TABLE sessions (
  id BIGSERIAL PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  login_type TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  revoked BOOLEAN NOT NULL DEFAULT FALSE
);
CREATE INDEX sessions_by_user ON sessions(user_id, device_id);
CREATE INDEX sessions_by_end ON sessions(expires_at);
CREATE TABLE batches (
  batch_id TEXT PRIMARY KEY,
  principal TEXT NOT NULL,
  batch_count BIGINT NOT NULL,
  used BIGINT NOT NULL DEFAULT 0,
  nonce TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX batches_by_age ON batches(created_at);
CREATE TABLE nonces (
  nonce TEXT PRIMARY KEY,
  expires_at BIGINT NOT NULL
);
CREATE INDEX nonces_by_end ON nonces(expires_at);
CREATE TABLE rate_limits (
  key TEXT PRIMARY KEY,
  events BIGINT[] NOT NULL,
  last_at BIGINT NOT NULL
);
CREATE INDEX rate_limits_by_age ON rate_limits(last_at);
)sql",
                                       // Every request rewrites its key's row in rate_limits. With an index on
                                       // last_at each rewrite added index entries and left the old row behind
                                       // (the table grew thirtyfold in minutes); without it, and with room on
                                       // each page, the row is rewritten in place. The once-a-minute sweep
                                       // reads the small table instead.
                                       R"sql(
DROP INDEX IF EXISTS rate_limits_by_age;
ALTER TABLE rate_limits SET (fillfactor = 50);
)sql"};

// The version number is the count of entries, two here; a database at version N has had the first
// N entries applied. A new step must be appended at the end, because an entry a database already
// has is never run again, even if its text is later changed.
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

// Any fixed number: the lock that keeps instances starting together from migrating at once.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(4721369058)";

// COALESCE turns an empty schema_version table into 0, so a fresh database runs every entry of
// kMigrations.
const Statement kReadVersion{"read_version", "SELECT COALESCE(MAX(version), 0) FROM schema_version"};
const Statement kWriteVersion{"write_version", "INSERT INTO schema_version(version) VALUES ($1::integer)"};

// A name already taken inserts nothing and raises no error, so add_user tells a duplicate by an
// affected count of 0.
const Statement kAddUser{"add_user",
                         "INSERT INTO users(username, nickname, password_hash, created_at) VALUES ($1, $2, $3, $4) "
                         "ON CONFLICT (username) DO NOTHING"};
// The user's sessions go with the row through the ON DELETE CASCADE in the schema.
const Statement kRemoveUser{"remove_user", "DELETE FROM users WHERE username = $1"};
// Byte order, as SQLite sorts, whatever collation the database was made with.
const Statement kListUsers{"list_users",
                           "SELECT id, username, nickname, created_at FROM users ORDER BY username COLLATE \"C\""};
// Columns 0 to 3 are read by user_at; column 4 is the password hash, returned beside the record.
const Statement kFindUser{"find_user",
                          "SELECT id, username, nickname, created_at, password_hash FROM users WHERE username = $1"};

// Columns 0 to 3 belong to the session and 4 to 7 to the user (read by user_at from column 4). The
// cast on revoked makes the flag arrive as 0 or 1, which Rows::integer can parse.
const Statement kFindSession{"find_session",
                             "SELECT s.id, s.device_id, s.expires_at, s.revoked::int, u.id, u.username, u.nickname, "
                             "u.created_at FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = $1"};
const Statement kRevokeSession{"revoke_session", "UPDATE sessions SET revoked = TRUE WHERE id = $1"};
// Every change to a user's sessions takes the user's row first, so that two of them
// never interleave and a count of devices stays true until its transaction ends.
const Statement kLockUser{"lock_user", "SELECT id FROM users WHERE id = $1 FOR UPDATE"};
// FOR UPDATE OF u locks only the user's row, taking the same per-user lock as kLockUser for a
// change that starts from a session id.
const Statement kLockUserOfSession{"lock_user_of_session",
                                   "SELECT u.id FROM users u JOIN sessions s ON s.user_id = u.id "
                                   "WHERE s.id = $1 FOR UPDATE OF u"};
const Statement kRevokeDevice{"revoke_device",
                              "UPDATE sessions SET revoked = TRUE WHERE user_id = $1 AND device_id = $2 AND NOT revoked"};
// Counts the user's other devices that still hold a session alive at the given time. The login's
// own device is left out, since its sessions were just revoked. For example, with a limit of 3 and
// two other live devices, the count is 2 and the login goes on.
const Statement kCountDevices{"count_devices",
                              "SELECT COUNT(DISTINCT device_id) FROM sessions "
                              "WHERE user_id = $1 AND device_id <> $2 AND NOT revoked AND expires_at > $3"};
const Statement kInsertSession{"insert_session",
                               "INSERT INTO sessions(token_hash, user_id, device_id, login_type, created_at, expires_at) "
                               "VALUES ($1, $2, $3, $4, $5, $6)"};
// Matches only while the old session is unrevoked, unexpired and on the same device; otherwise
// rotation returns false.
const Statement kLockLiveSession{"lock_live_session",
                                 "SELECT id FROM sessions WHERE id = $1 AND device_id = $2 AND NOT revoked "
                                 "AND expires_at > $3 FOR UPDATE"};
// LEAST can only bring the end forward: an old_ends_at later than the current end leaves the
// session as it was.
const Statement kShortenSession{"shorten_session",
                                "UPDATE sessions SET expires_at = LEAST(expires_at, $1::bigint) WHERE id = $2"};
// Old rows go a thousand at a time, so that no request waits on a long delete.
const Statement kPurgeSessions{"purge_sessions",
                               "DELETE FROM sessions WHERE id IN "
                               "(SELECT id FROM sessions WHERE expires_at < $1 LIMIT 1000)"};
// Removes batches created before the cut-off, at most a thousand per call like the session purge.
const Statement kPurgeBatches{"purge_batches",
                              "DELETE FROM batches WHERE batch_id IN "
                              "(SELECT batch_id FROM batches WHERE created_at < $1 LIMIT 1000)"};

// A batch id already present inserts nothing, and add_batch then reports false.
const Statement kAddBatch{"add_batch",
                          "INSERT INTO batches(batch_id, principal, batch_count, nonce, created_at) "
                          "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (batch_id) DO NOTHING"};
// Test and count in one statement: a second request for the last place waits for the
// first and then finds no place left.
const Statement kUseBatch{"use_batch",
                          "UPDATE batches SET used = used + 1 WHERE batch_id = $1 AND principal = $2 "
                          "AND created_at >= $3 AND used < batch_count"};
// Run only after kUseBatch changed no row: a match means the batch exists but has no place left,
// no match means it is unknown, belongs to another principal or is too old.
const Statement kFindBatch{"find_batch",
                           "SELECT 1 FROM batches WHERE batch_id = $1 AND principal = $2 AND created_at >= $3"};

// The replay memory and the limits are written on every request. Their commits do not
// wait for the write-ahead log to reach the disk (set_config with is_local lasts until
// the statement's own transaction ends): a crash of the database server may forget
// the last fraction of a second of them, which at worst lets a request captured in
// that moment through once more, while every request saves a disk flush. Accounts,
// sessions and batches keep the server's full durability.
//
// The nonce is new, or its row has outlived its time: either way the request is fresh.
const Statement kRememberNonce{"remember_nonce",
                               "INSERT INTO nonces AS n (nonce, expires_at) SELECT $1, $2::bigint "
                               "FROM (SELECT set_config('synchronous_commit', 'off', true)) AS relaxed "
                               "ON CONFLICT (nonce) DO UPDATE SET expires_at = EXCLUDED.expires_at "
                               "WHERE n.expires_at < $3::bigint RETURNING 1"};
// One row per key holds the times of the places taken in the last minute. The upsert
// locks that row, drops the times older than a minute and adds this one only while
// fewer than the limit remain: test and count are one atomic step on every instance.
const Statement kTakePlace{"take_place",
                           "INSERT INTO rate_limits AS r (key, events, last_at) "
                           "SELECT $1, ARRAY[$2::bigint], $2::bigint "
                           "FROM (SELECT set_config('synchronous_commit', 'off', true)) AS relaxed "
                           "ON CONFLICT (key) DO UPDATE SET "
                           "events = ARRAY(SELECT e FROM unnest(r.events) AS e WHERE e > $2::bigint - 60) || $2::bigint, "
                           "last_at = $2::bigint "
                           "WHERE (SELECT count(*) FROM unnest(r.events) AS e WHERE e > $2::bigint - 60) < $3::integer "
                           "RETURNING 1"};
// Removes one occurrence of taken_at from the key's times by joining the slices before and after
// its first position. With events {100,130,130}, giving back 130 leaves {100,130}; at position 1
// the left slice is empty. Rows without that time are not touched.
const Statement kGiveBackPlace{"give_back_place",
                               "UPDATE rate_limits SET events = events[1:array_position(events, $2::bigint) - 1] || "
                               "events[array_position(events, $2::bigint) + 1:] "
                               "WHERE key = $1 AND array_position(events, $2::bigint) IS NOT NULL"};
// SKIP LOCKED passes over rows a request is rewriting at that moment instead of waiting for them;
// at most a thousand go per call.
const Statement kSweepNonces{"sweep_nonces",
                             "DELETE FROM nonces WHERE nonce IN (SELECT nonce FROM nonces WHERE expires_at < $1::bigint "
                             "LIMIT 1000 FOR UPDATE SKIP LOCKED)"};
// A row whose last time is at least sixty seconds old holds only times that kTakePlace would drop
// anyway, so deleting it changes no count.
const Statement kSweepPlaces{"sweep_places",
                             "DELETE FROM rate_limits WHERE key IN (SELECT key FROM rate_limits "
                             "WHERE last_at <= $1::bigint - 60 LIMIT 1000 FOR UPDATE SKIP LOCKED)"};

// Reads id, username, nickname and created_at from four consecutive columns starting at
// first_column.
UserRecord user_at(const pg::Rows& rows, int row, int first_column) {
    return {rows.integer(row, first_column), rows.text(row, first_column + 1), rows.text(row, first_column + 2),
            rows.integer(row, first_column + 3)};
}

// The order must match $1 to $6 of kInsertSession.
Params session_params(const NewSession& session) {
    return {session.token_hash, num(session.user_id),    session.device_id,
            session.login_type, num(session.created_at), num(session.expires_at)};
}

// Replay memory and per-minute limits in the shared database. A background thread
// removes expired entries in bounded batches, so that requests never pay for it.
class PostgresLimits final : public RequestLimits, public ReplayMemory {
public:
    // The sweeper starts as soon as the object exists and uses m_pool and m_clock, both set in the
    // initialiser list before the body runs.
    PostgresLimits(pg::Pool& pool, Clock clock) : m_pool(pool), m_clock(std::move(clock)) {
        m_sweeper = std::thread([this] { sweep_until_stopped(); });
    }
    // The flag is set under the mutex so that the sweeper's wait predicate cannot miss it; join
    // then waits for any sweep already running to finish.
    ~PostgresLimits() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_sweeper.join();
    }

    ReplayMemory& replay_memory() override { return *this; }

    // RETURNING 1 gives a row only when the nonce was inserted, or when its stored entry had
    // expired before now and was overwritten with keep_until. An unexpired entry fails the DO
    // UPDATE condition, no row comes back, and the request counts as replayed.
    Result<NonceOutcome> check(const std::string& nonce, std::int64_t now, std::int64_t keep_until) override {
        auto lease = m_pool.acquire();
        if (!lease) return make_error(lease.error());
        auto rows = (*lease)->run(kRememberNonce, {nonce, num(keep_until), num(now)});
        if (!rows) return make_error(rows.error());
        return rows->count() == 1 ? NonceOutcome::fresh : NonceOutcome::replayed;
    }

    // A limit of zero or less means no limit, and nothing is written. Otherwise a row comes back
    // only when the place was taken. Example: with a limit of 3, events {10,40,65} and now at 75,
    // the times after 15 are 40 and 65, 2 is below 3, and events become {40,65,75}.
    Result<bool> take_place(const std::string& key, int per_minute, std::int64_t now) override {
        if (per_minute <= 0) return true;
        auto lease = m_pool.acquire();
        if (!lease) return make_error(lease.error());
        auto rows = (*lease)->run(kTakePlace, {key, num(now), num(per_minute)});
        if (!rows) return make_error(rows.error());
        return rows->count() == 1;
    }

    // taken_at must be the exact `now` given to take_place; a time that is not in the row changes
    // nothing and still reports success.
    Status give_back_place(const std::string& key, std::int64_t taken_at) override {
        auto lease = m_pool.acquire();
        if (!lease) return make_error(lease.error());
        auto rows = (*lease)->run(kGiveBackPlace, {key, num(taken_at)});
        if (!rows) return make_error(rows.error());
        return ok_status();
    }

private:
    // Wakes once a second until stopped. The mutex is released around the database work, so the
    // destructor can set the flag while a sweep runs. Because last_places_sweep starts at 0, the
    // first round also sweeps rate_limits.
    void sweep_until_stopped() {
        std::int64_t last_places_sweep = 0;
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; })) {
            lock.unlock();
            const std::int64_t now = m_clock();
            // At most ten batches a second: a backlog is worked off over the next seconds.
            for (int batch = 0; batch < 10 && sweep_once(kSweepNonces, now) >= 1000; ++batch) {
            }
            if (now - last_places_sweep >= 60) {
                sweep_once(kSweepPlaces, now);
                last_places_sweep = now;
            }
            lock.lock();
        }
    }

    // A failed lease or statement counts as nothing removed, which ends this round; the next round
    // tries again a second later.
    std::int64_t sweep_once(const Statement& statement, std::int64_t now) {
        auto lease = m_pool.acquire();
        if (!lease) return 0;
        auto rows = (*lease)->run(statement, {num(now)});
        return rows ? rows->affected() : 0;
    }

    pg::Pool& m_pool;
    Clock m_clock;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_sweeper;
};

}  // namespace

// The schema is brought up to date before the store is handed out; if that fails, the store is
// destroyed and its pool closed.
Result<std::unique_ptr<Store>> PostgresStore::open(const std::string& address, const DatabasePool& pool) {
    std::unique_ptr<PostgresStore> store(new PostgresStore(std::make_unique<pg::Pool>(address, pool)));
    if (auto migrated = store->migrate(); !migrated) return make_error(migrated.error());
    return std::unique_ptr<Store>(std::move(store));
}

PostgresStore::PostgresStore(std::unique_ptr<pg::Pool> pool) : m_pool(std::move(pool)) {}

PostgresStore::~PostgresStore() { m_pool->close(); }

// The lease goes back when this returns; the Rows it returns own their result and do not need the
// connection any longer.
Result<pg::Rows> PostgresStore::run(const Statement& statement, const Params& params) {
    auto lease = m_pool->acquire();
    if (!lease) return make_error(lease.error());
    return (*lease)->run(statement, params);
}

Status PostgresStore::migrate() {
    // The advisory lock lasts until the transaction ends. A second instance starting at the same
    // time waits on it and, under read committed, then reads the version the first one wrote and
    // finds nothing to do. The version table is created only after the lock is held.
    auto migrated = m_pool->transaction<bool>(pg::Isolation::read_committed, [](pg::Transaction& tx) -> Result<bool> {
        for (const char* sql : {kMigrationLock, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"}) {
            if (auto done = tx.db.run_text(sql); !done) return make_error(done.error());
        }
        auto read = tx.db.run(kReadVersion);
        if (!read) return make_error(read.error());
        const auto found = read->integer(0, 0);
        // A database written by a newer service is refused rather than used with a schema this
        // code does not know.
        if (found > kSchemaVersion)
            return make_error("the database has schema version " + num(found) + ", newer than this service knows (" +
                              num(kSchemaVersion) + ")");
        if (found == kSchemaVersion) return true;
        // Starts at the version found: from 1 only kMigrations[1] runs, from 0 both entries run,
        // all in the same transaction as the version write.
        for (auto version = found; version < kSchemaVersion; ++version) {
            if (auto step = tx.db.run_text(kMigrations[version]); !step) return make_error(step.error());
        }
        // Clearing the table before the insert leaves exactly one version row.
        if (auto cleared = tx.db.run_text("DELETE FROM schema_version"); !cleared) return make_error(cleared.error());
        if (auto written = tx.db.run(kWriteVersion, {num(kSchemaVersion)}); !written)
            return make_error(written.error());
        return true;
    });
    if (!migrated) return make_error(migrated.error());
    return ok_status();
}

Result<int> PostgresStore::schema_version() {
    auto rows = run(kReadVersion);
    if (!rows) return make_error(rows.error());
    return static_cast<int>(rows->integer(0, 0));
}

Status PostgresStore::add_user(const std::string& username, const std::string& nickname,
                               const std::string& password_hash, std::int64_t now) {
    auto rows = run(kAddUser, {username, nickname, password_hash, num(now)});
    if (!rows) return make_error(rows.error());
    if (rows->affected() == 0) return make_error("a user named " + username + " already exists");
    return ok_status();
}

// True when a row was deleted, false when no user had the name.
Result<bool> PostgresStore::remove_user(const std::string& username) {
    auto rows = run(kRemoveUser, {username});
    if (!rows) return make_error(rows.error());
    return rows->affected() > 0;
}

Result<std::vector<UserRecord>> PostgresStore::list_users() {
    auto rows = run(kListUsers);
    if (!rows) return make_error(rows.error());
    std::vector<UserRecord> users;
    for (int row = 0; row < rows->count(); ++row) users.push_back(user_at(*rows, row, 0));
    return users;
}

Result<std::optional<std::pair<UserRecord, std::string>>> PostgresStore::find_user(const std::string& username) {
    auto rows = run(kFindUser, {username});
    if (!rows) return make_error(rows.error());
    if (rows->count() == 0) return std::optional<std::pair<UserRecord, std::string>>();
    return std::optional(std::make_pair(user_at(*rows, 0, 0), rows->text(0, 4)));
}

// With no matching token the lookup stays default-constructed. Otherwise session_state derives the
// state from the revoked flag, the end time and now.
Result<SessionLookup> PostgresStore::find_session(const std::string& token_hash, std::int64_t now) {
    auto rows = run(kFindSession, {token_hash});
    if (!rows) return make_error(rows.error());
    SessionLookup lookup;
    if (rows->count() == 0) return lookup;
    lookup.session_id = rows->integer(0, 0);
    lookup.device_id = rows->text(0, 1);
    lookup.expires_at = rows->integer(0, 2);
    lookup.user = user_at(*rows, 0, 4);
    lookup.state = session_state(rows->integer(0, 3) != 0, lookup.expires_at, now);
    return lookup;
}

Status PostgresStore::revoke_session(std::int64_t session_id) {
    auto rows = run(kRevokeSession, {num(session_id)});
    if (!rows) return make_error(rows.error());
    return ok_status();
}

// Locks the user's row, revokes the device's earlier sessions, then counts the other devices. When
// the limit is reached the transaction rolls back, so the revocation is undone as well, and the
// result is false. A conflict runs the whole body again through Pool::transaction.
Result<bool> PostgresStore::open_login_session(const NewSession& session, int device_limit) {
    return m_pool->transaction<bool>(pg::Isolation::read_committed, [&](pg::Transaction& tx) -> Result<bool> {
        auto locked = tx.db.run(kLockUser, {num(session.user_id)});
        if (!locked) return make_error(locked.error());
        // A removed account ends with an error; with no database failure recorded, the transaction
        // rolls back and is not retried.
        if (locked->count() == 0) return make_error("the account was removed during the login");
        auto revoked = tx.db.run(kRevokeDevice, {num(session.user_id), session.device_id});
        if (!revoked) return make_error(revoked.error());
        auto counted = tx.db.run(kCountDevices, {num(session.user_id), session.device_id, num(session.created_at)});
        if (!counted) return make_error(counted.error());
        if (counted->integer(0, 0) >= device_limit) {
            tx.roll_back();
            return false;
        }
        auto added = tx.db.run(kInsertSession, session_params(session));
        if (!added) return make_error(added.error());
        return true;
    });
}

// Returns false without writing when the old session no longer exists, is revoked or expired, or
// belongs to another device. Otherwise it adds the new session and only shortens the old one to
// old_ends_at, so both stay valid until then.
Result<bool> PostgresStore::rotate_session(std::int64_t old_session_id, const NewSession& session,
                                           std::int64_t old_ends_at) {
    return m_pool->transaction<bool>(pg::Isolation::read_committed, [&](pg::Transaction& tx) -> Result<bool> {
        auto user = tx.db.run(kLockUserOfSession, {num(old_session_id)});
        if (!user) return make_error(user.error());
        if (user->count() == 0) {
            tx.roll_back();
            return false;
        }
        auto live = tx.db.run(kLockLiveSession, {num(old_session_id), session.device_id, num(session.created_at)});
        if (!live) return make_error(live.error());
        if (live->count() == 0) {
            tx.roll_back();
            return false;
        }
        auto added = tx.db.run(kInsertSession, session_params(session));
        if (!added) return make_error(added.error());
        auto shortened = tx.db.run(kShortenSession, {num(old_ends_at), num(old_session_id)});
        if (!shortened) return make_error(shortened.error());
        return true;
    });
}

// Each statement removes at most a thousand rows and commits on its own; an error on batches comes
// after the sessions were already purged.
Status PostgresStore::purge(std::int64_t sessions_before, std::int64_t batches_before) {
    auto sessions = run(kPurgeSessions, {num(sessions_before)});
    if (!sessions) return make_error(sessions.error());
    auto batches = run(kPurgeBatches, {num(batches_before)});
    if (!batches) return make_error(batches.error());
    return ok_status();
}

Result<bool> PostgresStore::add_batch(const std::string& batch_id, const std::string& principal, std::int64_t count,
                                      const std::string& nonce, std::int64_t now) {
    auto rows = run(kAddBatch, {batch_id, principal, num(count), nonce, num(now)});
    if (!rows) return make_error(rows.error());
    return rows->affected() == 1;
}

// The test-and-count and the follow-up lookup share one connection but no transaction; the lookup
// only tells which kind of refusal to report.
Result<BatchUse> PostgresStore::use_batch(const std::string& batch_id, const std::string& principal,
                                          std::int64_t made_since) {
    auto lease = m_pool->acquire();
    if (!lease) return make_error(lease.error());
    auto used = (*lease)->run(kUseBatch, {batch_id, principal, num(made_since)});
    if (!used) return make_error(used.error());
    if (used->affected() == 1) return BatchUse::taken;
    auto found = (*lease)->run(kFindBatch, {batch_id, principal, num(made_since)});
    if (!found) return make_error(found.error());
    return found->count() == 1 ? BatchUse::used_up : BatchUse::unknown;
}

// The limits hold a reference to this store's pool, so the store must outlive the object returned.
std::unique_ptr<RequestLimits> PostgresStore::shared_limits(Clock clock) {
    return std::make_unique<PostgresLimits>(*m_pool, std::move(clock));
}

}  // namespace lumecta::service
