// Three real lumecta-service processes behind HAProxy, started by the deployment script
// and sharing one PostgreSQL database: what one instance learns, every other must know;
// one instance dying or the database restarting must not lose what was accepted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "crypto.h"
#include "service_fixture.h"

namespace lumecta::service::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Directory holding the deployment scripts `cluster.sh` and `local-postgres.sh`, fixed at build
// time by `LUMECTA_DEPLOY_DIR`.
const std::string kDeploy = LUMECTA_DEPLOY_DIR;
// The exact message every instance gives while the database is out of reach; the restart test
// compares `msg()` against it character for character.
const char* const kBusy = "The service is busy, please try again later";

// Wraps text in single quotes for the shell. Each embedded quote becomes `'\''`, which closes the
// quoting, adds an escaped quote and reopens it. For example, `it's` becomes `'it'\''s'`.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; gives its exit status and puts what it printed in `output`.
int run(const std::string& command, std::string* output = nullptr) {
    // Stderr is merged into the pipe, so a failing script's messages reach `output` and the
    // assertion that prints it.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = pclose(pipe);
    if (output) *output = text;
    // A shell that did not exit normally, such as one killed by a signal, gives -1, the same value
    // as a failed `popen`.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True only if the port could be bound at this instant. The socket is closed before returning, so
// another process may still take the port before the cluster binds it. A failed `socket` makes
// `bind` fail, which reads as busy.
bool port_is_free(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// The first of `count` free consecutive loopback ports, from a random place so that
// test processes running side by side rarely try the same ones.
int free_ports(int count) {
    // At most 200 random starting points are tried. The caller treats the 0 returned after that as
    // a setup failure.
    for (int attempt = 0; attempt < 200; ++attempt) {
        int first = 20000 + static_cast<int>(random_below(30000));
        bool all_free = true;
        // The inner loop stops at the first busy port, and that start is abandoned.
        for (int i = 0; i < count && all_free; ++i) all_free = port_is_free(first + i);
        if (all_free) return first;
    }
    return 0;
}

// What one request produced. With no response at all, `status` stays 0 and `envelope` stays empty.
// A body that is not JSON parses to a discarded value, so every accessor below falls back to -1,
// "" or an empty object instead of throwing.
struct Answer {
    int status = 0;
    json envelope;
    int code() const { return envelope.is_object() ? envelope.value("code", -1) : -1; }
    std::string msg() const { return envelope.is_object() ? envelope.value("msg", "") : ""; }
    // Gives an empty object when `data` is absent, so `reason()` and the tests' `value(...)`
    // lookups on a missing member give their defaults.
    json data() const { return envelope.is_object() && envelope.contains("data") ? envelope["data"] : json::object(); }
    std::string reason() const { return data().value("reason", ""); }
};

// Posts an exact body under `/api/`, which lets a test send the very same signed bytes twice. The
// 30 s read timeout leaves room for the slow password hashes of the slow-hash fixture.
Answer post_body(int port, const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(30, 0);
    Answer answer;
    auto res = client.Post(("/api/" + path).c_str(), body, "application/json");
    // A connection or timeout failure returns the empty `Answer`, which reads as status 0 and code
    // -1.
    if (!res) return answer;
    answer.status = res->status;
    // Parsing with exceptions off turns a non-JSON body into a discarded value instead of aborting
    // the test.
    answer.envelope = json::parse(res->body, nullptr, false);
    return answer;
}

// Signs `fields` with `kSecret` at the current wall-clock time for the named device, then sends
// the signed body.
Answer post(int port, const std::string& path, const json& fields, const std::string& device = "device-1") {
    return post_body(port, path, sign_body(fields, kSecret, system_clock_seconds(), device).dump());
}

// Starts a three-instance cluster behind a proxy on a fresh schema for each test, and stops it and
// removes its files afterwards.
class ClusterTest : public ::testing::Test {
protected:
    // A fatal assertion inside `start_cluster` is recorded as a fatal failure during SetUp, so
    // gtest skips the test body.
    void SetUp() override {
        auto server = test_postgres_address();
        ASSERT_TRUE(server) << "the test run's PostgreSQL server is not running";
        start_cluster(*server);
    }

    // The cluster is stopped only if `start_cluster` got as far as making its directory. The
    // schema is released after the instances are stopped. Removal errors are ignored.
    void TearDown() override {
        if (!m_dir.empty()) {
            run(kDeploy + "/cluster.sh stop --dir " + quoted(m_dir.string()));
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
        m_schema.reset();
    }

    // Hook for subclasses to change the configuration. It is called once, after the defaults are
    // built and before the file is written.
    virtual void adjust(json&) {}

    // Order matters. The config must exist before `user add` runs against the same database, and
    // alice must exist before the instances start. The `listen` port of 0 in the file is not what
    // the instances use here: the script is handed the proxy port and the first instance port.
    void start_cluster(const std::string& server_address) {
        m_dir = std::filesystem::temp_directory_path() / ("lumecta-cluster-test-" + to_hex(random_bytes(6)));
        std::filesystem::create_directories(m_dir);
        m_schema = std::make_unique<PostgresSchema>(server_address);
        // A cheap password hash (`ops_limit` 1, 8192 bytes) keeps the many logins fast. A
        // `device_limit` of 1 is what the concurrent-login test relies on.
        json config = {
            {"listen", {{"address", "127.0.0.1"}, {"port", 0}}},
            {"database", m_schema->address()},
            {"database_pool", {{"connections", 4}, {"wait_ms", 2000}}},
            {"signing_secret", kSecret},
            {"password_hash", {{"ops_limit", 1}, {"mem_limit_bytes", 8192}}},
            {"device_limit", 1},
            {"recognitions_per_minute", 0},
            {"engines", {{"text", "youdao"}}},
            {"providers", {{"youdao", {{"url", "http://127.0.0.1:1/ocrapi"}, {"app_key", "k"}, {"app_secret", "s"}}}}}};
        adjust(config);
        const std::string config_path = (m_dir / "service.json").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the binary reads it.
        std::ofstream(config_path) << config.dump(2);
        std::string output;
        // The password for the new user is fed on stdin.
        ASSERT_EQ(run("printf 'pw-alice\\n' | " + quoted(LUMECTA_SERVICE_BINARY) + " --config " + quoted(config_path) +
                          " user add alice",
                      &output),
                  0)
            << output;
        // Four consecutive ports: the first goes to the proxy and the next three to instances 1 to
        // 3. For example, 23000 gives proxy 23000 and instances 23001, 23002 and 23003.
        const int first = free_ports(4);
        ASSERT_NE(first, 0) << "no free loopback ports";
        m_proxy = first;
        m_first_instance = first + 1;
        ASSERT_EQ(run(kDeploy + "/cluster.sh start --service " + quoted(LUMECTA_SERVICE_BINARY) + " --config " +
                          quoted(config_path) + " --dir " + quoted(m_dir.string()) + " --port " +
                          std::to_string(m_proxy) + " --first-instance-port " + std::to_string(m_first_instance),
                      &output),
                  0)
            << output;
    }

    // Instances are numbered from 1, so `instance(1)` is `m_first_instance`.
    int instance(int n) const { return m_first_instance + n - 1; }

    // A failed login is recorded as a non-fatal failure and gives an empty token, so the test
    // carries on and fails on its own checks.
    std::string login(int port, const std::string& device = "device-1") {
        Answer answer = post(port, "user/login", {{"username", "alice"}, {"password", "pw-alice"}, {"type", "mobile"}},
                             device);
        EXPECT_EQ(answer.code(), kCodeOk) << answer.envelope.dump();
        return answer.data().value("token", "");
    }

    // Reads the pid file the script writes for instance `n`. A missing or unreadable file gives 0.
    pid_t instance_pid(int n) {
        std::ifstream in(m_dir / ("instance-" + std::to_string(n) + ".pid"));
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    std::filesystem::path m_dir;
    std::unique_ptr<PostgresSchema> m_schema;
    int m_proxy = 0;
    int m_first_instance = 0;
};

// The same signed bytes are accepted once on instance 1. Sent again to either other instance or
// through the proxy, they must be refused as replayed, so the record of seen requests has to be
// shared through the database.
TEST_F(ClusterTest, ASignedRequestReplayedToAnotherInstanceIsRefused) {
    const std::string body = sign_body({{"token", ""}}, kSecret, system_clock_seconds(), "device-1").dump();
    ASSERT_EQ(post_body(instance(1), "user/check", body).code(), kCodeOk);
    for (int port : {instance(2), instance(3), m_proxy}) {
        Answer replayed = post_body(port, "user/check", body);
        EXPECT_EQ(replayed.code(), kCodeBadSignature) << port;
        EXPECT_NE(replayed.msg().find("replayed"), std::string::npos) << replayed.msg();
    }
}

// A token made on instance 1 is checked on 2 and renewed on 3. The renewed token is checked on 1,
// logged out on 2, and must be seen as logged out on 3.
TEST_F(ClusterTest, ALoginOnOneInstanceHoldsOnTheOthers) {
    const std::string token = login(instance(1));
    EXPECT_EQ(post(instance(2), "user/check", {{"token", token}}).data()["logout"], false);
    Answer renewed = post(instance(3), "user/launch", {{"token", token}, {"source", "startup"}});
    ASSERT_EQ(renewed.code(), kCodeOk) << renewed.envelope.dump();
    const std::string fresh = renewed.data().value("token", "");
    EXPECT_EQ(post(instance(1), "user/check", {{"token", fresh}}).data()["logout"], false);
    EXPECT_EQ(post(instance(2), "user/logout", {{"token", fresh}}).code(), kCodeOk);
    EXPECT_EQ(post(instance(3), "user/check", {{"token", fresh}}).data()["logout"], true);
}

// A batch of two recognitions is opened on instance 1 and used once each on instances 2 and 3. The
// third use, back on instance 1, must find the shared count exhausted.
TEST_F(ClusterTest, ABatchOpenedOnOneInstanceIsUsedOnTheOthers) {
    const std::string token = login(instance(1));
    const std::string batch = random_uuid();
    ASSERT_EQ(post(instance(1), "sign/batch/new", {{"token", token}, {"batchId", batch}, {"batchCount", "2"}}).code(),
              kCodeOk);
    const json picture = {{"token", token}, {"base64", "abcdefghij30KLMNOPQRST"}, {"batchId", batch}};
    EXPECT_EQ(post(instance(2), "sign/text", picture).code(), kCodeOk);
    EXPECT_EQ(post(instance(3), "sign/text", picture).code(), kCodeOk);
    Answer used_up = post(instance(1), "sign/text", picture);
    EXPECT_EQ(used_up.code(), kCodeRefused);
    EXPECT_EQ(used_up.msg(), "The batch has no recognitions left");
}

TEST_F(ClusterTest, ConcurrentLoginsOverInstancesPassADeviceLimitOfOneOnlyOnce) {
    std::atomic<int> accepted{0}, device_limited{0};
    std::vector<std::thread> logins;
    for (int i = 0; i < 8; ++i) {
        logins.emplace_back([&, i] {
            // `i % 3 + 1` spreads the eight logins over instances 1, 2, 3, 1, 2, 3, 1, 2. Each
            // comes from its own device, so with a limit of one device only one login may win.
            Answer answer = post(instance(i % 3 + 1), "user/login",
                                 {{"username", "alice"}, {"password", "pw-alice"}, {"type", "mobile"}},
                                 "device-" + std::to_string(i));
            if (answer.code() == kCodeOk) ++accepted;
            if (answer.data().value("respCode", 0) == kRespCodeDeviceLimit) ++device_limited;
        });
    }
    for (auto& login_thread : logins) login_thread.join();
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(device_limited.load(), 7);
}

// Password hashes slow enough that parallel guesses all arrive before the first are checked.
class ClusterSlowHashTest : public ClusterTest {
    // 16 MiB and two passes per hash slow each check enough for all 30 guesses to be in flight at
    // once.
    void adjust(json& config) override { config["password_hash"] = {{"ops_limit", 2}, {"mem_limit_bytes", 16777216}}; }
};

// Thirty wrong guesses spread over the three instances. Ten may reach a password check and the
// other twenty must be turned away by the shared per-account limit.
TEST_F(ClusterSlowHashTest, TheAccountLoginLimitHoldsOverInstances) {
    std::atomic<int> checked{0}, limited{0};
    std::vector<std::thread> guesses;
    for (int i = 0; i < 30; ++i) {
        guesses.emplace_back([&, i] {
            Answer answer = post(instance(i % 3 + 1), "user/login",
                                 {{"username", "alice"}, {"password", "guess-" + std::to_string(i)}},
                                 "guessing-device-" + std::to_string(i));
            if (answer.msg() == "Wrong account or password") ++checked;
            if (answer.reason() == "limited") ++limited;
        });
    }
    for (auto& guess : guesses) guess.join();
    EXPECT_EQ(checked.load(), 10) << "only ten wrong passwords a minute may reach a password check on any instance";
    EXPECT_EQ(limited.load(), 20);
    // Once the allowance is used up, even the right password is refused as limited on every
    // instance.
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(post(instance(n), "user/login", {{"username", "alice"}, {"password", "pw-alice"}}, "device-ok").reason(),
                  "limited");
    }
}

class ClusterRateLimitTest : public ClusterTest {
    // Six recognitions a minute, counted over the whole cluster.
    void adjust(json& config) override { config["recognitions_per_minute"] = 6; }
};

// Nine sequential recognitions, rotating over the instances: six granted and three limited proves
// the count is shared. A per-instance count would have granted all nine.
TEST_F(ClusterRateLimitTest, TheRecognitionRateLimitHoldsOverInstances) {
    const std::string token = login(instance(1));
    int granted = 0, limited = 0;
    for (int i = 0; i < 9; ++i) {
        Answer answer = post(instance(i % 3 + 1), "sign/text", {{"token", token}, {"base64", "abcdefghij30KLMNOPQRST"}});
        if (answer.code() == kCodeOk) ++granted;
        if (answer.reason() == "limited") ++limited;
    }
    EXPECT_EQ(granted, 6);
    EXPECT_EQ(limited, 3);
}

TEST_F(ClusterTest, AnInstanceKilledMidLoadLosesNoAcceptedWriteAndServesAgainWhenRestarted) {
    // The token comes through the proxy, so the test does not depend on the instance that will be
    // killed.
    const std::string token = login(m_proxy);
    std::mutex mutex;
    std::vector<std::string> accepted;
    std::vector<Steady::time_point> failures;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    constexpr int kClients = 6;
    for (int c = 0; c < kClients; ++c) {
        // Each client opens batches until `stop`. It records the id of each accepted batch and the
        // send time of each failure. The lock is taken only after the reply, so requests stay
        // concurrent.
        clients.emplace_back([&] {
            while (!stop) {
                // Opening a batch is a write: each one the service accepted must be kept.
                const std::string batch = random_uuid();
                const auto sent = Steady::now();
                Answer answer = post(m_proxy, "sign/batch/new", {{"token", token}, {"batchId", batch}, {"batchCount", "1"}});
                std::lock_guard lock(mutex);
                if (answer.code() == kCodeOk) {
                    accepted.push_back(batch);
                } else {
                    failures.push_back(sent);
                }
            }
        });
    }
    // One second of load before the kill.
    std::this_thread::sleep_for(1s);
    const pid_t victim = instance_pid(2);
    ASSERT_GT(victim, 0);
    // `killed_at` is taken just before the signal, so the one-second bound below starts no later
    // than the kill.
    const auto killed_at = Steady::now();
    ASSERT_EQ(::kill(victim, SIGKILL), 0);
    // After three seconds the count of accepted batches is noted. The extra second before stopping
    // must add more, which shows the proxy still serves.
    std::this_thread::sleep_for(3s);
    std::size_t accepted_before_end;
    {
        std::lock_guard lock(mutex);
        accepted_before_end = accepted.size();
    }
    std::this_thread::sleep_for(1s);
    stop = true;
    for (auto& client : clients) client.join();

    // The other instances kept answering: only requests the dead instance had already
    // taken failed, and nothing sent a second after the kill.
    EXPECT_LE(failures.size(), static_cast<std::size_t>(2 * kClients));
    // Any failure must have been sent within a second of the kill.
    for (const auto& sent : failures) EXPECT_LT(sent, killed_at + 1s) << "a request failed long after the kill";
    EXPECT_GT(accepted.size(), accepted_before_end) << "the proxy stopped serving after the kill";

    // Every batch the service accepted is in the database.
    ASSERT_FALSE(accepted.empty());
    std::string list;
    // Builds a SQL list of quoted ids. For example, two ids `x` and `y` give `'x','y'`.
    for (const auto& id : accepted) list += (list.empty() ? "'" : ",'") + id + "'";
    // `exec` returns the count as text, so it is compared with the decimal string of
    // `accepted.size()`.
    EXPECT_EQ(m_schema->exec("SELECT COUNT(*) FROM batches WHERE batch_id IN (" + list + ")"),
              std::to_string(accepted.size()));

    std::string output;
    // Restarts only instance 2, which must accept the token made before the kill, both directly
    // and through the proxy.
    ASSERT_EQ(run(kDeploy + "/cluster.sh start-instance --dir " + quoted(m_dir.string()) + " 2", &output), 0) << output;
    EXPECT_EQ(post(instance(2), "user/check", {{"token", token}}).data()["logout"], false);
    EXPECT_EQ(post(m_proxy, "user/check", {{"token", token}}).data()["logout"], false);
}

// A PostgreSQL server of its own, since this test stops it in the middle.
class DatabaseRestartTest : public ClusterTest {
protected:
    // Replaces the base SetUp. The cluster uses a throwaway PostgreSQL server of its own, whose
    // address the script writes as the first line of `address` in its state directory.
    void SetUp() override {
        m_postgres_state = std::filesystem::temp_directory_path() / ("lumecta-pg-restart-" + to_hex(random_bytes(6)));
        std::string output;
        ASSERT_EQ(run(kDeploy + "/local-postgres.sh start " + quoted(m_postgres_state.string()) + " --throwaway", &output), 0)
            << output;
        std::ifstream in(m_postgres_state / "address");
        std::string address;
        std::getline(in, address);
        start_cluster(address);
    }
    // The cluster is stopped before its database server, and the server's state directory is
    // removed last.
    void TearDown() override {
        ClusterTest::TearDown();
        run(kDeploy + "/local-postgres.sh stop " + quoted(m_postgres_state.string()));
        std::filesystem::remove_all(m_postgres_state);
    }
    // Runs a `local-postgres.sh` action, such as `halt` or `resume`, on this test's server.
    void database(const char* action) {
        std::string output;
        ASSERT_EQ(run(kDeploy + "/local-postgres.sh " + action + " " + quoted(m_postgres_state.string()), &output), 0)
            << output;
    }
    std::filesystem::path m_postgres_state;
};

TEST_F(DatabaseRestartTest, RequestsAreBusyWhileTheDatabaseIsDownAndRecoverWithoutARestart) {
    const std::string token = login(m_proxy);
    const json picture = {{"token", token}, {"base64", "abcdefghij30KLMNOPQRST"}};
    // One recognition before the halt shows the setup works.
    ASSERT_EQ(post(m_proxy, "sign/text", picture).code(), kCodeOk);

    database("halt");
    // Each instance is asked directly. It must answer with HTTP 200 and the busy refusal for
    // recognitions, checks and logins, and must not report the token as logged out.
    for (int n = 1; n <= 3; ++n) {
        Answer sign = post(instance(n), "sign/text", picture);
        EXPECT_EQ(sign.status, 200);
        EXPECT_EQ(sign.code(), kCodeRefused) << sign.envelope.dump();
        EXPECT_EQ(sign.reason(), "limited");
        EXPECT_EQ(sign.msg(), kBusy);
        Answer check = post(instance(n), "user/check", {{"token", token}});
        EXPECT_EQ(check.msg(), kBusy);
        EXPECT_EQ(check.data()["logout"], false) << "a database out of reach must not log anybody out";
        EXPECT_EQ(post(instance(n), "user/login", {{"username", "alice"}, {"password", "pw-alice"}}).msg(), kBusy);
    }

    database("resume");
    // Every instance serves again by itself, with the login made before the restart.
    for (int n = 1; n <= 3; ++n) {
        Answer sign;
        // A default `Answer` has code -1, so the loop always starts. It polls up to 100 times, 100
        // ms apart, which gives each instance about 10 s to reconnect by itself.
        for (int i = 0; i < 100 && sign.code() != kCodeOk; ++i) {
            sign = post(instance(n), "sign/text", picture);
            if (sign.code() != kCodeOk) std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(sign.code(), kCodeOk) << "instance " << n << ": " << sign.envelope.dump();
    }
    // The proxy serves again too.
    EXPECT_EQ(post(m_proxy, "sign/text", picture).code(), kCodeOk);
}

}  // namespace
}  // namespace lumecta::service::testing
