#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api.h"
#include "config.h"
#include "server.h"
#include "store.h"

namespace lumecta::service::testing {

inline const std::string kSecret =
    "Lm7#qR2v!Xa9$kT4pW8z&Nc3^Hs6*Jd1(Fg5)Bu0-Ye2+Vi7=Ko4[Qw9]Er3{Ty6}Up1;Zx8@Mc";

// The signing rule written out a second time, apart from the service's code, so
// that a fault in one of them shows as a refused request.
nlohmann::json sign_body(const nlohmann::json& fields, const std::string& secret, std::int64_t timestamp,
                         const std::string& device_id);
std::string reference_sha256_hex(const std::string& data);
// The iFlytek Authorization value computed by the Python reference script.
std::string python_authorization(const nlohmann::json& values);

// The private PostgreSQL server of the test run, when the run has one: the environment
// names the file holding its address. Tests built on ServiceFixture then run against it.
std::optional<std::string> test_postgres_address();

// One schema of its own in the test run's PostgreSQL database, so that tests running
// at the same time never see each other's rows; dropped with everything in it at the end.
class PostgresSchema {
public:
    explicit PostgresSchema(const std::string& server_address);
    ~PostgresSchema();
    PostgresSchema(const PostgresSchema&) = delete;
    PostgresSchema& operator=(const PostgresSchema&) = delete;
    // The server's address with this schema first on the search path.
    const std::string& address() const { return m_address; }
    // Runs fixed SQL in the schema; gives the first value of the last result, if any.
    std::string exec(const std::string& sql);

private:
    std::string m_server_address;
    std::string m_name;
    std::string m_address;
};

// A service with its own database and a clock the test moves, served on a free
// loopback port by a real HTTP server. The database is an SQLite file, or a schema
// of the test run's PostgreSQL server when there is one.
class ServiceFixture : public ::testing::Test {
protected:
    bool on_postgres() const { return m_postgres != nullptr; }
    // Runs fixed SQL on the test's database, whichever backend it is.
    std::string exec_sql(const std::string& sql);
    // Everything the database holds, as text, to look for what must not be stored.
    std::string stored_text();
    void SetUp() override;
    void TearDown() override;
    virtual void adjust(ServiceConfig&) {}

    // A signed POST to /api/<path>; gives the HTTP status and the parsed envelope.
    struct Reply {
        int status = 0;
        nlohmann::json envelope;
        int code() const { return envelope.value("code", -1); }
        std::string msg() const { return envelope.value("msg", ""); }
        const nlohmann::json& data() const { return envelope["data"]; }
    };
    Reply post(const std::string& path, const nlohmann::json& fields, const std::string& device_id = "device-1");
    Reply post_raw(const std::string& path, const std::string& body);

    void add_user(const std::string& name, const std::string& password, std::uint64_t ops_limit = 1,
                  std::size_t mem_limit_bytes = 8192);
    // Logs in and gives the token.
    std::string login(const std::string& name, const std::string& password, const std::string& device_id = "device-1");

    std::filesystem::path m_dir;
    std::unique_ptr<PostgresSchema> m_postgres;
    std::atomic<std::int64_t> m_now{1'800'000'000};
    ServiceConfig m_config;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<Api> m_api;
    std::unique_ptr<HttpServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::unique_ptr<httplib::Client> m_client;
    // Every line the service logged during the test.
    std::vector<std::string> logged_lines();
    std::mutex m_log_mutex;
    std::vector<std::string> m_logs;
};

}  // namespace lumecta::service::testing
