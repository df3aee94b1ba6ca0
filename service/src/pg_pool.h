#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common_result.h"
#include "store.h"

struct pg_conn;
struct pg_result;

// A bounded pool of libpq connections to one PostgreSQL database, and the way every
// statement of the service reaches it: prepared once per connection, parameters
// always bound, never spliced into the SQL text.
namespace lumecta::service::pg {

// A fixed SQL text and the name it is prepared under on each connection.
struct Statement {
    const char* name;
    const char* sql;
};

using Params = std::vector<std::string>;

// The result of one statement.
class Rows {
public:
    explicit Rows(pg_result* result);
    ~Rows();
    Rows(Rows&& other) noexcept;
    Rows& operator=(Rows&& other) noexcept;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    int count() const;
    // Rows an INSERT, UPDATE or DELETE touched.
    std::int64_t affected() const;
    std::string text(int row, int column) const;
    std::int64_t integer(int row, int column) const;
    bool is_null(int row, int column) const;

private:
    pg_result* m_result;
};

enum class Failure {
    none,
    // The database could not be reached, is shutting down or starting, or is out of
    // resources: worth trying again later.
    unavailable,
    // A serialisation failure or deadlock: the transaction can simply run again.
    conflict,
    // Anything else: a fault of the statement or of the data.
    failed,
};

class Connection {
public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Result<Rows> run(const Statement& statement, const Params& params = {});
    // A fixed command without parameters (BEGIN, COMMIT, a migration script).
    Result<Rows> run_text(const char* sql);
    Failure last_failure() const { return m_last_failure; }
    // The connection to the server was lost.
    bool lost() const;
    // Inside a transaction that was not ended (its owner must not hand it on).
    bool in_transaction() const;
    // Whether a connection that sat in the pool can still be used: a server that
    // restarted or ended the connection has left something to read on its socket.
    bool still_good() const;

private:
    friend class Pool;
    explicit Connection(pg_conn* conn);
    Result<Rows> check(pg_result* result, const char* what);

    pg_conn* m_conn;
    std::set<std::string> m_prepared;
    Failure m_last_failure = Failure::none;
};

class Pool;

// A connection taken from the pool; it goes back (or is closed, when it is unusable)
// when the lease ends.
class Lease {
public:
    Lease(Pool* pool, std::unique_ptr<Connection> connection);
    ~Lease();
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection& operator*() { return *m_connection; }
    Connection* operator->() { return m_connection.get(); }

private:
    Pool* m_pool;
    std::unique_ptr<Connection> m_connection;
};

enum class Isolation { read_committed, repeatable_read, serializable };

// What a transaction's body sees: its connection, and a way to end it without keeping
// anything while still handing back a value.
struct Transaction {
    Connection& db;
    bool keep = true;
    void roll_back() { keep = false; }
};

class Pool {
public:
    Pool(std::string address, DatabasePool settings);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // A connection, made when none is idle and fewer than the limit are open. Fails
    // when the database cannot be reached, or when every connection stays busy past
    // the wait time.
    Result<Lease> acquire();
    // Runs `body` as one transaction at the given isolation. A serialisation failure
    // or deadlock runs the whole transaction again after a short random pause, and so
    // does a connection lost before COMMIT was sent (nothing of it was kept then).
    template <typename T>
    Result<T> transaction(Isolation isolation, const std::function<Result<T>(Transaction&)>& body);
    // Ends the pool: idle connections are closed, leases still out close theirs when
    // they end, and no new lease is given.
    void close();

    // How many times a transaction ran again after a conflict, for tests and logs.
    std::uint64_t conflicts_retried() const;

private:
    friend class Lease;
    void give_back(std::unique_ptr<Connection> connection);
    Result<std::unique_ptr<Connection>> connect();
    static const char* begin_text(Isolation isolation);
    static void pause_before_retry(int attempt);
    void count_retry();

    std::string m_address;
    DatabasePool m_settings;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::size_t m_open = 0;
    bool m_closed = false;
    std::uint64_t m_retries = 0;
};

inline constexpr int kTransactionAttempts = 12;

template <typename T>
Result<T> Pool::transaction(Isolation isolation, const std::function<Result<T>(Transaction&)>& body) {
    std::string last_error;
    for (int attempt = 1; attempt <= kTransactionAttempts; ++attempt) {
        auto lease = acquire();
        if (!lease) return make_error(lease.error());
        Connection& db = **lease;
        Transaction tx{db};
        auto begun = db.run_text(begin_text(isolation));
        Result<T> done = begun ? body(tx) : Result<T>(make_error(begun.error()));
        Failure failure = db.last_failure();
        if (done && tx.keep) {
            auto committed = db.run_text("COMMIT");
            if (committed) return done;
            // A commit that failed for another reason than a conflict may or may not
            // have been kept, so it is never sent again.
            if (db.last_failure() != Failure::conflict) return make_error(committed.error());
            last_error = committed.error();
        } else {
            if (!db.lost()) db.run_text("ROLLBACK");
            if (done) return done;
            const bool again = failure == Failure::conflict || (failure == Failure::unavailable && attempt == 1);
            if (!again) return done;
            last_error = done.error();
        }
        count_retry();
        pause_before_retry(attempt);
    }
    return make_error("the transaction kept meeting concurrent changes: " + last_error);
}

}  // namespace lumecta::service::pg
