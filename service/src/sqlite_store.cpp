/*
 * Implements the SQLite backend of Store on a single connection. open sets the connection options
 * and runs migrate before handing the store out. Every public method takes m_mutex, prepares a
 * Statement with bound parameters and steps it, turning any SQLite failure into an Error that
 * carries sqlite3_errmsg. Methods that change several rows run their steps through
 * in_write_transaction, which holds an immediate write transaction and commits only on a true
 * result. insert_session takes no lock of its own, so it is called only inside such a transaction
 * while the mutex is held, as open_login_session and rotate_session do.
 */
#include "sqlite_store.h"

#include <sqlite3.h>

#include <iterator>
#include <memory>

namespace lumecta::service {

namespace {

// Owns one prepared statement; binds by position and steps through rows.
class Statement {
public:
    // When preparation fails the handle is left null and the error stays readable on the
    // connection. Callers must check ok() before binding or stepping.
    Statement(sqlite3* db, const char* sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
    }
    // sqlite3_finalize accepts a null handle, so a statement that failed to prepare needs no
    // special handling here.
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before
    // step(). The explicit length keeps embedded zero bytes. Returning *this allows chains such as
    // bind(1, a).bind(2, b), and bind indexes start at 1.
    Statement& bind(int index, const std::string& text) {
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_stmt); }
    // Column numbers start at 0, unlike bind indexes. Reading is valid only after step() gave
    // SQLITE_ROW.
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    // The byte count is read after the text pointer so that it measures the converted text. An SQL
    // NULL gives a null pointer and becomes an empty string.
    std::string text(int column) const {
        const unsigned char* value = sqlite3_column_text(m_stmt, column);
        int size = sqlite3_column_bytes(m_stmt, column);
        return value ? std::string(reinterpret_cast<const char*>(value), size) : std::string();
    }
    std::string error() const { return sqlite3_errmsg(m_db); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Reads the connection's most recent error, so it must be called right after the failing call,
// before another statement replaces that message.
Error db_error(sqlite3* db, const std::string& what) {
    return make_error("database error while " + what + ": " + sqlite3_errmsg(db));
}

// Each entry brings the schema from the version before it to its own number. The first
// one is written so that a database made before versions were counted takes it as is.
constexpr const char* kMigrations[] = {R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  login_type TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id, device_id);
CREATE TABLE IF NOT EXISTS batches (
  batch_id TEXT PRIMARY KEY,
  principal TEXT NOT NULL,
  batch_count INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0,
  nonce TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql"};

// A fully migrated database records this number, which equals the count of migration strings (one
// here). Appending a string raises it by one.
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

}  // namespace

Result<std::unique_ptr<Store>> SqliteStore::open(const std::string& path) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    // On failure SQLite may still hand back a handle that carries the error text and must be
    // closed. A null handle means it could not allocate one at all.
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return make_error("cannot open the database " + path + ": " + text);
    }
    // Wrapping the handle first means every later early return closes the connection through the
    // destructor.
    std::unique_ptr<SqliteStore> store(new SqliteStore(db));
    // A statement waits up to 5000 ms for a lock held by another connection before giving
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    // WAL lets readers run alongside a writer. foreign_keys is off by default on each connection
    // and must be on for the ON DELETE CASCADE from users to sessions to act. These settings run
    // before migrate, so the schema work already happens under them.
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"}) {
        auto status = store->exec(sql);
        if (!status) return make_error(status.error());
    }
    // A failed migration is rolled back, leaving the file at its old version.
    if (auto migrated = store->migrate(); !migrated) return make_error(path + ": " + migrated.error());
    return std::unique_ptr<Store>(std::move(store));
}

SqliteStore::SqliteStore(sqlite3* db) : m_db(db) {}

SqliteStore::~SqliteStore() { sqlite3_close(m_db); }

// Runs fixed SQL without parameters and may hold several statements. SQLite allocates the error
// message, so it is copied and then freed here.
Status SqliteStore::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        return make_error("database error: " + text);
    }
    return ok_status();
}

// Reads the recorded version, applies each missing migration in order and records the new version.
// All of this happens in one write transaction, so a failure at any step leaves the file as it
// was.
Status SqliteStore::migrate() {
    std::lock_guard lock(m_mutex);
    auto migrated = in_write_transaction([&]() -> Result<bool> {
        if (auto made = exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"); !made)
            return make_error(made.error());
        // COALESCE turns the empty table of a new database into 0, so that every migration runs.
        Statement read(m_db, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
        if (!read.ok() || read.step() != SQLITE_ROW) return db_error(m_db, "reading the schema version");
        const auto found = read.integer(0);
        // A database written by a newer build is refused untouched; returning the error rolls the
        // transaction back.
        if (found > kSchemaVersion)
            return make_error("the database has schema version " + std::to_string(found) +
                              ", newer than this service knows (" + std::to_string(kSchemaVersion) + ")");
        // Example: found 0 with kSchemaVersion 1 runs kMigrations[0] only, while found 1 runs
        // nothing and just rewrites the version.
        for (auto version = found; version < kSchemaVersion; ++version) {
            if (auto step = exec(kMigrations[version]); !step) return make_error(step.error());
        }
        // Clearing before inserting keeps exactly one version row, whatever an earlier run left.
        if (auto cleared = exec("DELETE FROM schema_version"); !cleared) return make_error(cleared.error());
        Statement write(m_db, "INSERT INTO schema_version(version) VALUES(?)");
        if (!write.ok()) return db_error(m_db, "writing the schema version");
        write.bind(1, static_cast<std::int64_t>(kSchemaVersion));
        if (write.step() != SQLITE_DONE) return db_error(m_db, "writing the schema version");
        return true;
    });
    if (!migrated) return make_error(migrated.error());
    return ok_status();
}

// Reads outside any transaction and gives 0 when the schema_version table is empty.
Result<int> SqliteStore::schema_version() {
    std::lock_guard lock(m_mutex);
    Statement read(m_db, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
    if (!read.ok() || read.step() != SQLITE_ROW) return db_error(m_db, "reading the schema version");
    return static_cast<int>(read.integer(0));
}

// The caller must hold m_mutex, since exec and step share the one connection. A step that gives
// false or an error rolls back everything it did, so false means nothing changed. If COMMIT itself
// fails, the transaction is rolled back and the commit error replaces the step's true.
template <typename Step>
Result<bool> SqliteStore::in_write_transaction(Step step) {
    // IMMEDIATE takes the write lock at once, which also keeps another process that
    // shares the database file from counting in between.
    if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return make_error(begun.error());
    Result<bool> done = step();
    if (done && done.value()) {
        if (auto committed = exec("COMMIT"); !committed) {
            exec("ROLLBACK");
            return make_error(committed.error());
        }
    } else {
        exec("ROLLBACK");
    }
    return done;
}

Status SqliteStore::add_user(const std::string& username, const std::string& nickname,
                       const std::string& password_hash, std::int64_t now) {
    std::lock_guard lock(m_mutex);
    Statement stmt(m_db, "INSERT INTO users(username, nickname, password_hash, created_at) VALUES(?,?,?,?)");
    if (!stmt.ok()) return db_error(m_db, "adding a user");
    stmt.bind(1, username).bind(2, nickname).bind(3, password_hash).bind(4, now);
    int rc = stmt.step();
    // The UNIQUE constraint on username turns a duplicate into SQLITE_CONSTRAINT, which is
    // reported as an error naming the user.
    if (rc == SQLITE_CONSTRAINT) return make_error("a user named " + username + " already exists");
    if (rc != SQLITE_DONE) return db_error(m_db, "adding a user");
    return ok_status();
}

Result<bool> SqliteStore::remove_user(const std::string& username) {
    std::lock_guard lock(m_mutex);
    Statement stmt(m_db, "DELETE FROM users WHERE username = ?");
    if (!stmt.ok()) return db_error(m_db, "removing a user");
    stmt.bind(1, username);
    if (stmt.step() != SQLITE_DONE) return db_error(m_db, "removing a user");
    // sqlite3_changes counts the rows of this DELETE, so false means no user had that name. With
    // foreign keys on, the user's sessions are deleted along with the row.
    return sqlite3_changes(m_db) > 0;
}

Result<std::vector<UserRecord>> SqliteStore::list_users() {
    std::lock_guard lock(m_mutex);
    Statement stmt(m_db, "SELECT id, username, nickname, created_at FROM users ORDER BY username");
    if (!stmt.ok()) return db_error(m_db, "listing users");
    std::vector<UserRecord> users;
    int rc;
    // Steps until no row is left, so an empty table gives an empty vector. Any end code other than
    // SQLITE_DONE is an error rather than a short list.
    while ((rc = stmt.step()) == SQLITE_ROW) {
        users.push_back({stmt.integer(0), stmt.text(1), stmt.text(2), stmt.integer(3)});
    }
    if (rc != SQLITE_DONE) return db_error(m_db, "listing users");
    return users;
}

Result<std::optional<std::pair<UserRecord, std::string>>> SqliteStore::find_user(const std::string& username) {
    std::lock_guard lock(m_mutex);
    Statement stmt(m_db, "SELECT id, username, nickname, created_at, password_hash FROM users WHERE username = ?");
    if (!stmt.ok()) return db_error(m_db, "finding a user");
    stmt.bind(1, username);
    int rc = stmt.step();
    // No row is not an error: the empty optional means there is no such user. username is UNIQUE,
    // so at most one row comes back.
    if (rc == SQLITE_DONE) return std::optional<std::pair<UserRecord, std::string>>();
    if (rc != SQLITE_ROW) return db_error(m_db, "finding a user");
    UserRecord user{stmt.integer(0), stmt.text(1), stmt.text(2), stmt.integer(3)};
    return std::optional(std::make_pair(user, stmt.text(4)));
}

Result<SessionLookup> SqliteStore::find_session(const std::string& token_hash, std::int64_t now) {
    std::lock_guard lock(m_mutex);
    Statement stmt(m_db,
                   "SELECT s.id, s.device_id, s.expires_at, s.revoked, u.id, u.username, u.nickname, u.created_at "
                   "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?");
    if (!stmt.ok()) return db_error(m_db, "finding a session");
    stmt.bind(1, token_hash);
    int rc = stmt.step();
    SessionLookup lookup;
    // An unknown token returns the default lookup, whose state is unknown and whose ids are 0.
    if (rc == SQLITE_DONE) return lookup;
    if (rc != SQLITE_ROW) return db_error(m_db, "finding a session");
    lookup.session_id = stmt.integer(0);
    lookup.device_id = stmt.text(1);
    lookup.expires_at = stmt.integer(2);
    lookup.user = {stmt.integer(4), stmt.text(5), stmt.text(6), stmt.integer(7)};
    // Revocation wins over expiry, and expiry is judged against the caller's now rather than any
    // database clock.
    lookup.state = session_state(stmt.integer(3) != 0, lookup.expires_at, now);
    return lookup;
}

Status SqliteStore::revoke_session(std::int64_t session_id) {
    std::lock_guard lock(m_mutex);
    Statement stmt(m_db, "UPDATE sessions SET revoked = 1 WHERE id = ?");
    if (!stmt.ok()) return db_error(m_db, "revoking a session");
    stmt.bind(1, session_id);
    // An id that matches no session still succeeds, with nothing changed.
    if (stmt.step() != SQLITE_DONE) return db_error(m_db, "revoking a session");
    return ok_status();
}

// Both comparisons are strict: a session whose expires_at equals sessions_before is kept. Sessions
// are deleted before batches.
Status SqliteStore::purge(std::int64_t sessions_before, std::int64_t batches_before) {
    std::lock_guard lock(m_mutex);
    Statement sessions(m_db, "DELETE FROM sessions WHERE expires_at < ?");
    Statement batches(m_db, "DELETE FROM batches WHERE created_at < ?");
    if (!sessions.ok() || !batches.ok()) return db_error(m_db, "purging old records");
    sessions.bind(1, sessions_before);
    batches.bind(1, batches_before);
    if (sessions.step() != SQLITE_DONE || batches.step() != SQLITE_DONE) return db_error(m_db, "purging old records");
    return ok_status();
}

Result<bool> SqliteStore::add_batch(const std::string& batch_id, const std::string& principal,
                              std::int64_t count, const std::string& nonce, std::int64_t now) {
    std::lock_guard lock(m_mutex);
    Statement stmt(m_db,
                   "INSERT INTO batches(batch_id, principal, batch_count, nonce, created_at) VALUES(?,?,?,?,?)");
    if (!stmt.ok()) return db_error(m_db, "adding a batch");
    stmt.bind(1, batch_id).bind(2, principal).bind(3, count).bind(4, nonce).bind(5, now);
    int rc = stmt.step();
    // batch_id is the primary key, so a taken id gives SQLITE_CONSTRAINT and false, and no row is
    // added.
    if (rc == SQLITE_CONSTRAINT) return false;
    if (rc != SQLITE_DONE) return db_error(m_db, "adding a batch");
    return true;
}

// Precondition: m_mutex is held and a write transaction is open, so the caller's commit or
// rollback decides whether the row stays.
Status SqliteStore::insert_session(const NewSession& session) {
    Statement insert(m_db,
                     "INSERT INTO sessions(token_hash, user_id, device_id, login_type, created_at, expires_at) "
                     "VALUES(?,?,?,?,?,?)");
    if (!insert.ok()) return db_error(m_db, "adding a session");
    insert.bind(1, session.token_hash).bind(2, session.user_id).bind(3, session.device_id);
    insert.bind(4, session.login_type).bind(5, session.created_at).bind(6, session.expires_at);
    if (insert.step() != SQLITE_DONE) return db_error(m_db, "adding a session");
    return ok_status();
}

Result<bool> SqliteStore::open_login_session(const NewSession& session, int device_limit) {
    std::lock_guard lock(m_mutex);
    return in_write_transaction([&]() -> Result<bool> {
        // Revoking this device's own sessions first lets a new login on a device replace its old
        // session instead of counting against the limit. A false result rolls this revocation back
        // too.
        Statement revoke(m_db, "UPDATE sessions SET revoked = 1 WHERE user_id = ? AND device_id = ?");
        if (!revoke.ok()) return db_error(m_db, "revoking sessions");
        revoke.bind(1, session.user_id).bind(2, session.device_id);
        if (revoke.step() != SQLITE_DONE) return db_error(m_db, "revoking sessions");
        // Counts the other devices that have a session still live at the new session's created_at.
        // Example with device_limit 2 and live sessions on A and B: a login from C counts 2 and
        // gets false, while a login from A excludes A, counts 1 and adds the session.
        Statement count(m_db,
                        "SELECT COUNT(DISTINCT device_id) FROM sessions "
                        "WHERE user_id = ? AND device_id <> ? AND revoked = 0 AND expires_at > ?");
        if (!count.ok()) return db_error(m_db, "counting devices");
        count.bind(1, session.user_id).bind(2, session.device_id).bind(3, session.created_at);
        if (count.step() != SQLITE_ROW) return db_error(m_db, "counting devices");
        if (count.integer(0) >= device_limit) return false;
        if (auto added = insert_session(session); !added) return make_error(added.error());
        return true;
    });
}

Result<bool> SqliteStore::rotate_session(std::int64_t old_session_id, const NewSession& session,
                                         std::int64_t old_ends_at) {
    std::lock_guard lock(m_mutex);
    return in_write_transaction([&]() -> Result<bool> {
        // The old session must still be live at the new session's start and on the same device.
        // Any mismatch gives false before anything is written.
        Statement old(m_db,
                      "SELECT 1 FROM sessions WHERE id = ? AND device_id = ? AND revoked = 0 AND expires_at > ?");
        if (!old.ok()) return db_error(m_db, "finding a session");
        old.bind(1, old_session_id).bind(2, session.device_id).bind(3, session.created_at);
        int found = old.step();
        if (found == SQLITE_DONE) return false;
        if (found != SQLITE_ROW) return db_error(m_db, "finding a session");
        if (auto added = insert_session(session); !added) return make_error(added.error());
        // MIN keeps an earlier end, so rotation never lengthens the old session. Example:
        // expires_at 1000 with old_ends_at 400 becomes 400, but with old_ends_at 1200 it stays
        // 1000.
        Statement shorten(m_db, "UPDATE sessions SET expires_at = MIN(expires_at, ?) WHERE id = ?");
        if (!shorten.ok()) return db_error(m_db, "shortening a session");
        shorten.bind(1, old_ends_at).bind(2, old_session_id);
        if (shorten.step() != SQLITE_DONE) return db_error(m_db, "shortening a session");
        return true;
    });
}

Result<BatchUse> SqliteStore::use_batch(const std::string& batch_id, const std::string& principal,
                                        std::int64_t made_since) {
    std::lock_guard lock(m_mutex);
    // One statement does test and count together, so two concurrent requests cannot
    // both take the last place of a batch.
    Statement use(m_db,
                  "UPDATE batches SET used = used + 1 "
                  "WHERE batch_id = ? AND principal = ? AND created_at >= ? AND used < batch_count");
    if (!use.ok()) return db_error(m_db, "using a batch");
    use.bind(1, batch_id).bind(2, principal).bind(3, made_since);
    if (use.step() != SQLITE_DONE) return db_error(m_db, "using a batch");
    // One changed row means the use was counted. Example: batch_count 3 with used 2 becomes used 3
    // and gives taken; the next call changes nothing.
    if (sqlite3_changes(m_db) > 0) return BatchUse::taken;
    // This query only tells why nothing changed. A matching batch means it has no uses left; no
    // row means a wrong id or principal, or a batch made before made_since.
    Statement find(m_db, "SELECT 1 FROM batches WHERE batch_id = ? AND principal = ? AND created_at >= ?");
    if (!find.ok()) return db_error(m_db, "finding a batch");
    find.bind(1, batch_id).bind(2, principal).bind(3, made_since);
    int rc = find.step();
    if (rc == SQLITE_ROW) return BatchUse::used_up;
    if (rc != SQLITE_DONE) return db_error(m_db, "finding a batch");
    return BatchUse::unknown;
}

}  // namespace lumecta::service
