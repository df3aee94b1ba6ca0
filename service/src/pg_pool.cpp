/*
 * Implements the libpq layer behind the PostgreSQL store. Rows owns one result and reads its
 * fields as text or integers. Connection prepares each named statement once per connection and
 * records how the last statement failed, which Pool::transaction reads to decide on a retry. Pool
 * hands out Leases under one mutex: m_open counts every connection that is idle or lent out
 * against the limit, and m_returned wakes waiters whenever a connection or a free slot comes back
 * through give_back.
 */
#include "pg_pool.h"

#include <libpq-fe.h>
#include <poll.h>

#include <charconv>
#include <cstring>
#include <random>
#include <thread>

namespace lumecta::service::pg {

namespace {

// SQLSTATE classes and codes that say the database cannot serve now rather than that
// the statement is wrong: connection exceptions (08), insufficient resources (53),
// operator intervention (57: shutting down, starting up, cancelled), lock not available.
Failure classify(const char* sqlstate) {
    // A missing SQLSTATE is treated as unavailable, so Pool::transaction may still run the
    // transaction a second time.
    if (!sqlstate) return Failure::unavailable;
    const std::string state = sqlstate;
    if (state == "40001" || state == "40P01") return Failure::conflict;
    // rfind with position 0 is a prefix test: "08006" matches class 08, while a syntax error such
    // as "42601" falls through to failed.
    if (state.rfind("08", 0) == 0 || state.rfind("53", 0) == 0 || state.rfind("57", 0) == 0 || state == "55P03")
        return Failure::unavailable;
    return Failure::failed;
}

// Strips the trailing newline and spaces of libpq messages; a null or blank message becomes
// "unknown error", so an error never ends in an empty colon.
std::string trimmed(const char* text) {
    std::string out = text ? text : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out.empty() ? "unknown error" : out;
}

}  // namespace

Rows::Rows(pg_result* result) : m_result(result) {}

// A moved-from Rows holds a null result, which PQclear ignores.
Rows::~Rows() { PQclear(m_result); }

Rows::Rows(Rows&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }

Rows& Rows::operator=(Rows&& other) noexcept {
    if (this != &other) {
        PQclear(m_result);
        m_result = other.m_result;
        other.m_result = nullptr;
    }
    return *this;
}

int Rows::count() const { return m_result ? PQntuples(m_result) : 0; }

// Parses the decimal count libpq reports, such as "3" giving 3; an empty text, as for commands
// that report no count, leaves the value at 0 because from_chars does not touch it on failure.
std::int64_t Rows::affected() const {
    const char* text = m_result ? PQcmdTuples(m_result) : "";
    std::int64_t value = 0;
    std::from_chars(text, text + std::strlen(text), value);
    return value;
}

// Row and column must be in range; the length comes from PQgetlength, so the value's bytes are
// copied as stored.
std::string Rows::text(int row, int column) const {
    return std::string(PQgetvalue(m_result, row, column), static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

// A NULL field reads as an empty string and any non-numeric text gives 0, so the column must hold
// an integer for the value to mean anything; "-42" gives -42.
std::int64_t Rows::integer(int row, int column) const {
    const char* text = PQgetvalue(m_result, row, column);
    std::int64_t value = 0;
    std::from_chars(text, text + std::strlen(text), value);
    return value;
}

bool Rows::is_null(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }

Connection::Connection(pg_conn* conn) : m_conn(conn) {}

Connection::~Connection() { PQfinish(m_conn); }

bool Connection::lost() const { return PQstatus(m_conn) != CONNECTION_OK; }

bool Connection::in_transaction() const { return PQtransactionStatus(m_conn) != PQTRANS_IDLE; }

// poll with a zero timeout returns at once: 0 means nothing to read and the connection is kept,
// while a readable socket or a poll error discards it.
bool Connection::still_good() const {
    if (lost() || in_transaction()) return false;
    // An idle connection is sent nothing the service asked for; readable data means
    // the server ended it (a restart, an administrator) or is about to.
    pollfd fd{PQsocket(m_conn), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 0;
}

// Takes ownership of the result: on success it moves into Rows, otherwise it is cleared here.
// m_last_failure is set on every call, so it always describes the latest statement. A lost
// connection counts as unavailable whatever the SQLSTATE says.
Result<Rows> Connection::check(pg_result* result, const char* what) {
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        m_last_failure = Failure::none;
        return Rows(result);
    }
    m_last_failure = lost() ? Failure::unavailable
                            : classify(result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr);
    std::string message = trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn));
    PQclear(result);
    return make_error(std::string("database error (") + what + "): " + message);
}

// Prepared statements live in the server session, so the set of names is kept per connection. A
// failed prepare is not recorded and is tried again on the next call; the c_str pointers stay
// valid because params outlives the call.
Result<Rows> Connection::run(const Statement& statement, const Params& params) {
    if (!m_prepared.contains(statement.name)) {
        auto prepared = check(PQprepare(m_conn, statement.name, statement.sql, 0, nullptr), statement.name);
        if (!prepared) return prepared;
        m_prepared.insert(statement.name);
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(param.c_str());
    // Null lengths and formats send every parameter as text and ask for text results, which is
    // what Rows::text and Rows::integer parse.
    return check(PQexecPrepared(m_conn, statement.name, static_cast<int>(values.size()), values.data(), nullptr,
                                nullptr, 0),
                 statement.name);
}

// The SQL text itself names the statement in any error message.
Result<Rows> Connection::run_text(const char* sql) { return check(PQexec(m_conn, sql), sql); }

Lease::Lease(Pool* pool, std::unique_ptr<Connection> connection)
    : m_pool(pool), m_connection(std::move(connection)) {}

// A moved-from lease holds no connection and gives nothing back.
Lease::~Lease() {
    if (m_connection) m_pool->give_back(std::move(m_connection));
}

// A limit of 0 would leave acquire waiting with no slot to fill, so it is raised to 1.
Pool::Pool(std::string address, DatabasePool settings) : m_address(std::move(address)), m_settings(settings) {
    if (m_settings.connections == 0) m_settings.connections = 1;
}

Pool::~Pool() { close(); }

Result<std::unique_ptr<Connection>> Pool::connect() {
    // The count is passed as libpq's connect_timeout and raised to at least 1, because 0 there
    // means waiting without end.
    const std::string timeout = std::to_string(std::max<long long>(1, m_settings.connect_timeout.count()));
    // Defaults first: the address comes last and may override any of them. The
    // keep-alive settings notice a database host that vanished without closing.
    const char* keywords[] = {"connect_timeout", "application_name", "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), "lumecta-service", "10", "5", "3", m_address.c_str(), nullptr};
    // An expand_dbname of 1 lets the address be a full connection string or URI rather than just a
    // database name.
    pg_conn* conn = PQconnectdbParams(keywords, values, 1);
    if (!conn) return make_error("the database is unavailable: out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string message = trimmed(PQerrorMessage(conn));
        PQfinish(conn);
        return make_error("the database is unavailable: " + message);
    }
    // Notices ("already exists, skipping") tell nothing the service acts on.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    // new rather than make_unique, because the constructor is private and only Pool, a friend, may
    // call it.
    return std::unique_ptr<Connection>(new Connection(conn));
}

// The deadline is fixed once, so wakeups do not extend the wait. The mutex is released while a
// connection is checked or made; the slot is reserved first through m_open so other callers cannot
// overshoot the limit. A stale idle connection frees its slot and the loop tries again, while a
// failed connect frees its slot, wakes one waiter and returns the error.
Result<Lease> Pool::acquire() {
    const auto deadline = std::chrono::steady_clock::now() + m_settings.wait;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_closed) return make_error("the database pool is closed");
        if (!m_idle.empty()) {
            std::unique_ptr<Connection> connection = std::move(m_idle.back());
            m_idle.pop_back();
            lock.unlock();
            if (connection->still_good()) return Lease(this, std::move(connection));
            connection.reset();
            lock.lock();
            --m_open;
            continue;
        }
        if (m_open < m_settings.connections) {
            ++m_open;
            lock.unlock();
            auto made = connect();
            if (made) return Lease(this, std::move(made.value()));
            lock.lock();
            --m_open;
            m_returned.notify_one();
            return make_error(made.error());
        }
        // A timeout is an error only if still nothing is idle and no slot is free, so a connection
        // returned just at the deadline is still taken; spurious wakeups simply loop.
        if (m_returned.wait_until(lock, deadline) == std::cv_status::timeout && m_idle.empty() &&
            m_open >= m_settings.connections) {
            return make_error("no database connection came free within " + std::to_string(m_settings.wait.count()) +
                              " ms");
        }
    }
}

// Only a connection that is not lost and not inside a transaction goes back to the idle list. Any
// other, or any returned after close, frees its slot and is destroyed with the mutex released.
// Either way a waiter is woken, since a connection or a slot came free.
void Pool::give_back(std::unique_ptr<Connection> connection) {
    const bool keep = !connection->lost() && !connection->in_transaction();
    std::unique_lock lock(m_mutex);
    if (keep && !m_closed) {
        m_idle.push_back(std::move(connection));
    } else {
        --m_open;
        lock.unlock();
        connection.reset();
        lock.lock();
    }
    m_returned.notify_one();
}

// Idle connections move into a local vector and are destroyed when this returns, outside the lock.
// Leases still out keep their count in m_open until give_back sees m_closed.
void Pool::close() {
    std::vector<std::unique_ptr<Connection>> idle;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_open -= m_idle.size();
        idle.swap(m_idle);
    }
    m_returned.notify_all();
}

// read_committed and any value not named here get the explicit READ COMMITTED text.
const char* Pool::begin_text(Isolation isolation) {
    switch (isolation) {
        case Isolation::serializable:
            return "BEGIN ISOLATION LEVEL SERIALIZABLE";
        case Isolation::repeatable_read:
            return "BEGIN ISOLATION LEVEL REPEATABLE READ";
        case Isolation::read_committed:
            break;
    }
    return "BEGIN ISOLATION LEVEL READ COMMITTED";
}

// Pauses a random 1 to 4×attempt milliseconds: 1–4 ms after the first attempt, up to 48 ms after
// the twelfth. The engine is per thread, so threads share no generator state.
void Pool::pause_before_retry(int attempt) {
    // Random, and longer with each attempt, so that transactions that met once do not
    // meet again at once.
    thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<int> spread(1, 4 * attempt);
    std::this_thread::sleep_for(std::chrono::milliseconds(spread(random)));
}

// Many transactions may retry at once, so the counter is changed under the pool mutex.
void Pool::count_retry() {
    std::lock_guard lock(m_mutex);
    ++m_retries;
}

std::uint64_t Pool::conflicts_retried() const {
    std::lock_guard lock(m_mutex);
    return m_retries;
}

}  // namespace lumecta::service::pg
