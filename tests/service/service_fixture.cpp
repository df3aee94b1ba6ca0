/*
 * Builds each service test's world: a temporary directory, an SQLite file or a private PostgreSQL
 * schema, a Store, an Api reading a test-controlled clock, and an HttpServer on a loopback port
 * served from its own thread, with an httplib client aimed at it. SetUp builds these in dependency
 * order and TearDown stops the server thread before destroying them in reverse. Requests go
 * through post, which signs the body with the reference sign_body and the fixture's clock, or
 * post_raw for hand-made bodies. exec_sql and stored_text let tests inspect whichever backend is
 * in use, and logged_lines reads the log lines the server thread collects under a mutex.
 */
#include "service_fixture.h"

#include <libpq-fe.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <random>
#include <vector>

#include "crypto.h"

namespace lumecta::service::testing {

// Computed with OpenSSL directly rather than the service's sha256_hex, so the reference signature
// does not share code with what it checks; each byte becomes two lower-case hex digits.
std::string reference_sha256_hex(const std::string& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Starts from default entries, lets each caller field replace the entry of the same key or be
// appended, then signs the sorted key=value pairs.
nlohmann::json sign_body(const nlohmann::json& fields, const std::string& secret, std::int64_t timestamp,
                         const std::string& device_id) {
    std::string nonce = client_nonce(timestamp);
    std::vector<std::pair<std::string, std::string>> entries = {
        {"secret", secret},        {"timestamp", std::to_string(timestamp)},
        {"nonce", nonce},          {"device_id", device_id},
        {"app_id", "test-app"},    {"app_version", "0.3.1"},
        {"os_name", "Debian"},     {"cpu_cores", "2"}};
    for (const auto& [key, value] : fields.items()) {
        // Strings go in as they are; any other JSON value goes in as its dump, so 5 becomes "5"
        // and true becomes "true".
        std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
        if (it != entries.end()) {
            it->second = text;
        } else {
            entries.emplace_back(key, text);
        }
    }
    // Keys are unique after the merge, so sorting the pairs orders them by key alone.
    std::sort(entries.begin(), entries.end());
    std::string canonical;
    for (const auto& [key, value] : entries) {
        // Pairs are joined with '&' and nothing is escaped, e.g.
        // "app_id=test-app&app_version=0.3.1&...".
        if (!canonical.empty()) canonical += '&';
        canonical += key + "=" + value;
    }
    nlohmann::json body = nlohmann::json::object();
    for (const auto& [key, value] : entries) {
        // The secret takes part in the canonical text but is never sent.
        if (key != "secret") body[key] = value;
    }
    body["sign"] = reference_sha256_hex(canonical);
    return body;
}

std::string python_authorization(const nlohmann::json& values) {
    // The fields travel to the script in a temporary JSON file with a random name, so parallel
    // tests do not share it.
    std::filesystem::path script = std::filesystem::path(LUMECTA_SERVICE_TEST_DIR) / "xunfei_reference.py";
    std::filesystem::path input =
        std::filesystem::temp_directory_path() / ("xunfei-vector-" + to_hex(random_bytes(6)) + ".json");
    {
        std::ofstream file(input);
        file << values.dump();
    }
    std::string output;
    if (FILE* pipe = popen(("/usr/bin/python3 '" + script.string() + "' '" + input.string() + "'").c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    // The input file is removed whether or not the script ran.
    std::filesystem::remove(input);
    return output;
}

std::optional<std::string> test_postgres_address() {
    // The variable names a file, not the address itself; only the file's first line is read.
    const char* file = std::getenv("LUMECTA_TEST_POSTGRES");
    if (!file || !*file) return std::nullopt;
    std::ifstream in(file);
    std::string address;
    std::getline(in, address);
    // An unreadable file or an empty first line also means no PostgreSQL run.
    if (address.empty()) return std::nullopt;
    return address;
}

namespace {

// Runs fixed SQL on a fresh connection; gives the first value of the last result.
std::string run_postgres(const std::string& address, const std::string& sql) {
    // A new connection per call keeps no state between statements; PQfinish below still runs when
    // connecting fails, since libpq allocates the connection object either way.
    PGconn* conn = PQconnectdb(address.c_str());
    // Notices (a drop that cascades) are expected and would only clutter the output.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    std::string value;
    if (PQstatus(conn) != CONNECTION_OK) {
        // A failed connection is recorded as a test failure and the empty string is returned.
        ADD_FAILURE() << "cannot reach the test database: " << PQerrorMessage(conn);
    } else {
        PGresult* result = PQexec(conn, sql.c_str());
        ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
        } else if (PQntuples(result) > 0 && PQnfields(result) > 0) {
            // With several statements PQexec gives the last result; only its first row's first
            // column is kept, and nothing when it has no rows.
            value = PQgetvalue(result, 0, 0);
        }
        PQclear(result);
    }
    PQfinish(conn);
    return value;
}

}  // namespace

PostgresSchema::PostgresSchema(const std::string& server_address)
    : m_server_address(server_address), m_name("test_" + to_hex(random_bytes(6))) {
    run_postgres(m_server_address, "CREATE SCHEMA " + m_name);
    // Appends the search path as a connection option, with '?' if the address has no query yet and
    // '&' otherwise, so unqualified table names resolve into this schema.
    m_address = m_server_address + (m_server_address.find('?') == std::string::npos ? "?" : "&") +
                "options=-csearch_path%3D" + m_name;
}

// Runs on the server address rather than the schema address; CASCADE drops every table the test
// created inside.
PostgresSchema::~PostgresSchema() { run_postgres(m_server_address, "DROP SCHEMA " + m_name + " CASCADE"); }

std::string PostgresSchema::exec(const std::string& sql) { return run_postgres(m_address, sql); }

std::string ServiceFixture::exec_sql(const std::string& sql) {
    if (m_postgres) return m_postgres->exec(sql);
    sqlite3* db = nullptr;
    std::string value;
    // The SQLite path opens its own connection per call, beside the one the Store holds.
    if (sqlite3_open(m_config.database.c_str(), &db) == SQLITE_OK) {
        // Waits up to five seconds for a lock held by the running service instead of failing at
        // once.
        sqlite3_busy_timeout(db, 5000);
        auto keep_first = [](void* out, int columns, char** values, char**) {
            auto* text = static_cast<std::string*>(out);
            // Keeps only the first non-null value of the first column across all rows of all
            // statements, unlike the PostgreSQL path, which keeps the first value of the last
            // result.
            if (columns > 0 && values[0] && text->empty()) *text = values[0];
            return 0;
        };
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), keep_first, &value, &message) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (message ? message : "?");
            sqlite3_free(message);
        }
    }
    // Also called when opening failed, since sqlite3_open can still hand back a handle that needs
    // closing.
    sqlite3_close(db);
    return value;
}

std::string ServiceFixture::stored_text() {
    if (m_postgres) {
        // Every row of the five tables as text, joined with spaces; with no rows string_agg yields
        // NULL, which arrives as an empty string.
        return m_postgres->exec(
            "SELECT string_agg(row_text, ' ') FROM (SELECT u::text AS row_text FROM users u UNION ALL "
            "SELECT s::text FROM sessions s UNION ALL SELECT b::text FROM batches b UNION ALL "
            "SELECT n::text FROM nonces n UNION ALL SELECT r::text FROM rate_limits r) rows");
    }
    std::string bytes;
    // The raw bytes of the database file and its write-ahead log, because recent writes may still
    // be only in the log; a missing log file adds nothing.
    for (const std::string& path : {m_config.database, m_config.database + "-wal"}) {
        std::ifstream in(path, std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
}

void ServiceFixture::SetUp() {
    m_dir = std::filesystem::temp_directory_path() /
            ("lumecta-service-test-" + to_hex(random_bytes(6)));
    std::filesystem::create_directories(m_dir);
    // Port 0 lets bind choose a free port, which is read back below.
    m_config.listen.port = 0;
    m_config.database = (m_dir / "service.db").string();
    if (auto server = test_postgres_address()) {
        m_postgres = std::make_unique<PostgresSchema>(*server);
        // When a PostgreSQL server is configured, the schema's address replaces the SQLite file
        // path.
        m_config.database = m_postgres->address();
    }
    m_config.signing_secret = kSecret;
    // Minimal password hashing limits keep each login fast in tests.
    m_config.password_ops_limit = 1;
    m_config.password_mem_limit_bytes = 8192;
    // Two devices per user and five recognitions a minute are the limits the session and rate
    // tests count against.
    m_config.device_limit = 2;
    m_config.recognitions_per_minute = 5;
    m_config.engines = {{"text", {{"youdao", 1}}}, {"table", {{"tencent", 1}}}, {"latex", {{"xunfei", 1}}}};
    // Every provider URL points at loopback port 1, so no test reaches a real provider.
    m_config.providers.youdao = {"http://127.0.0.1:1/ocrapi", "youdao-app-key", "youdao-app-secret"};
    m_config.providers.xunfei_text = {"http://127.0.0.1:1/v1/private/sf8e6aca1", "1a2b3c4d", "xf-text-key",
                                      "xf-text-secret"};
    m_config.providers.baidu = {"http://127.0.0.1:1/rest/2.0/ocr/v1/general", "baidu-token+/="};
    m_config.providers.tencent = {"http://127.0.0.1:1/", "AKIDlumectaLocalDevelopmentId0000001", "tencent-key"};
    m_config.providers.xunfei_formula = {"http://127.0.0.1:1/v2/itr", "1a2b3c4d", "xf-formula-key",
                                         "xf-formula-secret"};
    // Subclasses change the defaults here, before the store, Api and server are built from the
    // config.
    adjust(m_config);
    auto store = Store::open(m_config.database);
    ASSERT_TRUE(store.ok()) << store.error();
    m_store = std::move(store.value());
    // The server thread calls this while tests read the lines, hence the mutex.
    LogSink sink = [this](const std::string& line) {
        std::lock_guard lock(m_log_mutex);
        m_logs.push_back(line);
    };
    // The Api reads the clock through the atomic, so a test can move m_now while the server thread
    // serves.
    m_api = std::make_unique<Api>(m_config, *m_store, [this] { return m_now.load(); }, sink);
    m_server = std::make_unique<HttpServer>(*m_api, sink);
    auto port = m_server->bind(m_config.listen);
    ASSERT_TRUE(port.ok()) << port.error();
    m_port = port.value();
    m_thread = std::thread([this] { m_server->run(); });
    // stop() only ends a server that is already listening, so a test that stops it
    // at once must not race its start.
    for (int i = 0; i < 5000 && !m_server->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(m_server->running());
    m_client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    m_client->set_read_timeout(10, 0);
}

void ServiceFixture::TearDown() {
    // Each step is guarded because a failed ASSERT in SetUp can leave later members unset.
    if (m_server) m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
    // The Api holds a reference to the store, so it goes first; the schema is dropped only after
    // the store has closed its connections.
    m_api.reset();
    m_store.reset();
    m_postgres.reset();
    std::error_code ignored;
    // Errors are ignored so that a leftover file does not fail an otherwise passing test.
    std::filesystem::remove_all(m_dir, ignored);
}

std::vector<std::string> ServiceFixture::logged_lines() {
    std::lock_guard lock(m_log_mutex);
    // Returns a copy, so the caller can iterate while the server keeps logging.
    return m_logs;
}

ServiceFixture::Reply ServiceFixture::post_raw(const std::string& path, const std::string& body) {
    Reply reply;
    auto res = m_client->Post(("/api/" + path).c_str(), body, "application/json");
    // No answer records a failure and gives status 0 with a null envelope.
    if (!res) {
        ADD_FAILURE() << "no answer from the service for " << path;
        return reply;
    }
    reply.status = res->status;
    // Parsing without exceptions leaves a discarded value for a body that is not JSON.
    reply.envelope = nlohmann::json::parse(res->body, nullptr, false);
    return reply;
}

ServiceFixture::Reply ServiceFixture::post(const std::string& path, const nlohmann::json& fields,
                                           const std::string& device_id) {
    // Signing at m_now keeps the timestamp in step with the clock the service checks it against.
    return post_raw(path, sign_body(fields, kSecret, m_now.load(), device_id).dump());
}

void ServiceFixture::add_user(const std::string& name, const std::string& password, std::uint64_t ops_limit,
                              std::size_t mem_limit_bytes) {
    auto hash = hash_password(password, ops_limit, mem_limit_bytes);
    // An ASSERT here only leaves this helper; the calling test continues.
    ASSERT_TRUE(hash.ok());
    auto added = m_store->add_user(name, name, hash.value(), m_now.load());
    ASSERT_TRUE(added.ok()) << added.error();
}

std::string ServiceFixture::login(const std::string& name, const std::string& password,
                                  const std::string& device_id) {
    Reply reply = post("user/login", {{"username", name}, {"password", password}, {"type", "mobile"}}, device_id);
    // On failure the token is empty, which callers check with EXPECT_FALSE(...empty()).
    EXPECT_EQ(reply.code(), kCodeOk) << reply.envelope.dump();
    return reply.data().value("token", "");
}

}  // namespace lumecta::service::testing
