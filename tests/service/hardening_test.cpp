// What a hostile or broken client can do to the service's listener and its login:
// bodies the library would buffer without a limit, request heads that never end, a
// second server on the same port, nonces folded into the next member, password
// guesses spread over devices, and concurrent logins racing the device limit.
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <httplib.h>

#include "canonical.h"
#include "crypto.h"
#include "service_fixture.h"
#include "unit/support/raw_connection.h"

namespace lumecta::service::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using test::RawConnection;

class HardeningTest : public ServiceFixture {
protected:
    void adjust(ServiceConfig& config) override {
        config.head_deadline_ms = 800;
        config.device_limit = 1;
    }
};

TEST_F(HardeningTest, RefusesChunkedAndCompressedBodiesBeforeReadingThem) {
    struct Case {
        const char* name;
        std::string head;
        const char* status;
    };
    const Case cases[] = {
        {"chunked", "Transfer-Encoding: chunked\r\n", "411"},
        {"gzip", "Content-Encoding: gzip\r\nContent-Length: 1048576\r\n", "415"},
        {"brotli", "Content-Encoding: br\r\nContent-Length: 1048576\r\n", "415"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(m_port);
        ASSERT_TRUE(connection.connected());
        // Only the head and the first bytes of a body announced as huge: the answer
        // must come without the server waiting for (or buffering) the rest.
        ASSERT_TRUE(connection.send_text("POST /api/user/check HTTP/1.1\r\nHost: x\r\n" + c.head +
                                         "\r\n100000\r\n" + std::string(4096, 'a')));
        bool closed = false;
        std::string reply = connection.read_until_closed(5s, closed);
        EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << reply;
        EXPECT_TRUE(closed) << "the connection must end with the refusal";
        EXPECT_NE(reply.find("\"code\":0"), std::string::npos) << reply;
    }
}

TEST_F(HardeningTest, RefusesABodyAnnouncedTooLargeBeforeReadingItAndTheClientStillReadsTheRefusal) {
    // With and without asking first: a client that asks hears the refusal instead of
    // "100 Continue"; one that does not has sent part of its body already, and the
    // server must not reset the connection before that client has read the answer.
    for (std::string expect : {"", "Expect: 100-continue\r\n"}) {
        SCOPED_TRACE(expect.empty() ? "body sent at once" : "asks before sending");
        RawConnection connection(m_port);
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send_text("POST /api/user/check HTTP/1.1\r\nHost: x\r\n"
                                         "Content-Type: application/json\r\nContent-Length: 100000000\r\n" +
                                         expect + "\r\n" + std::string(expect.empty() ? 200000 : 0, 'a')));
        bool closed = false;
        std::string reply = connection.read_until_closed(5s, closed);
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 413") << reply.substr(0, 200);
        EXPECT_TRUE(closed) << "the connection must end with the refusal";
        EXPECT_NE(reply.find("\"code\":0"), std::string::npos) << reply.substr(0, 400);
    }
}

TEST_F(HardeningTest, CutsOffARequestHeadThatTrickles) {
    RawConnection connection(m_port);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send_text("POST /api/user/check HTTP/1.1\r\n"));
    // One header line every 300 ms keeps each single read alive; the head as a
    // whole is past its 800 ms deadline after a few of them.
    bool closed = false;
    for (int i = 0; i < 20 && !closed; ++i) {
        connection.send_text("X-Slow-" + std::to_string(i) + ": 1\r\n");
        connection.read_until_closed(300ms, closed);
    }
    EXPECT_TRUE(closed) << "a head that never ends must not hold a server thread";
}

TEST_F(HardeningTest, AnswersWhileSlowClientsHoldConnections) {
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<RawConnection>(m_port));
        slow.back()->send_text("POST /api/user/check HTTP/1.1\r\nX-Slow: 1\r\n");
    }
    Reply reply = post("user/check", {{"token", ""}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.envelope.is_object()) << reply.envelope.dump();
}

TEST_F(HardeningTest, AKeepAliveConnectionIsNotClosedAfterAFewRequests) {
    // A proxy in front keeps a few connections to each instance and sends every request
    // over them; closing each one after five requests made it connect again all the time.
    RawConnection connection(m_port);
    ASSERT_TRUE(connection.connected());
    constexpr int kRequests = 12;
    std::string requests;
    for (int i = 1; i <= kRequests; ++i) {
        requests += "GET /avatars/" + std::to_string(i) + ".svg HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        requests += i == kRequests ? "Connection: close\r\n\r\n" : "\r\n";
    }
    ASSERT_TRUE(connection.send_text(requests));
    bool closed = false;
    const std::string received = connection.read_until_closed(5000ms, closed);
    int answers = 0;
    for (auto at = received.find("HTTP/1.1 200"); at != std::string::npos; at = received.find("HTTP/1.1 200", at + 1))
        ++answers;
    EXPECT_EQ(answers, kRequests) << received.substr(0, 400);
    EXPECT_TRUE(closed);
}

class FewWorkersTest : public ServiceFixture {
protected:
    void adjust(ServiceConfig& config) override { config.worker_threads = 4; }
};

TEST_F(FewWorkersTest, IdleKeepAliveConnectionsDoNotHoldTheWorkers) {
    // Twice as many clients as workers, each keeping its connection open after a request,
    // as desktop apps and a proxy in front do. A worker waiting on each of them would
    // leave a new request unserved until one of them went quiet for five seconds.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawConnection>(m_port));
        ASSERT_TRUE(idle.back()->send_text("GET /avatars/1.svg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        bool closed = false;
        EXPECT_NE(idle.back()->read_until_closed(300ms, closed).find("HTTP/1.1 200"), std::string::npos) << i;
        EXPECT_FALSE(closed);
    }
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(3, 0);
    auto answer = client.Get("/avatars/2.svg");
    ASSERT_TRUE(answer) << "no answer within 3 s while idle connections are open";
    EXPECT_EQ(answer->status, 200);
    // The idle ones are still served when they send again.
    ASSERT_TRUE(idle.front()->send_text("GET /avatars/3.svg HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    bool closed = false;
    EXPECT_NE(idle.front()->read_until_closed(3000ms, closed).find("HTTP/1.1 200"), std::string::npos);
    EXPECT_TRUE(closed);
}

TEST_F(HardeningTest, AMalformedRequestHeadEndsItsConnection) {
    // The rest of the connection cannot be trusted to start a request: each garbled line
    // after the refusal would be read as a new head and refused in turn.
    RawConnection connection(m_port);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send_text("NOT A REQUEST LINE\r\n\r\n"));
    bool closed = false;
    const std::string received = connection.read_until_closed(3000ms, closed);
    EXPECT_NE(received.find("HTTP/1.1 400"), std::string::npos) << received;
    EXPECT_TRUE(closed) << received;
}

TEST_F(HardeningTest, ASecondServerOnABusyPortIsAStartUpError) {
    HttpServer second(*m_api, nullptr);
    ListenConfig listen = m_config.listen;
    listen.port = m_port;
    auto bound = second.bind(listen);
    ASSERT_FALSE(bound.ok()) << "bound the busy port " << m_port;
    EXPECT_NE(bound.error().find("cannot listen on 127.0.0.1:" + std::to_string(m_port)), std::string::npos)
        << bound.error();
}

TEST_F(HardeningTest, ListensWithALargeBacklog) {
    // `ss` shows a listening socket's backlog as its Send-Q.
    std::string command = "ss -ltnH 'sport = :" + std::to_string(m_port) + "'";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    unsigned queued = 0, backlog = 0;
    char state[32] = {};
    ASSERT_EQ(std::sscanf(output.c_str(), "%31s %u %u", state, &queued, &backlog), 3) << output;
    EXPECT_GE(backlog, 1024u) << output;
}

TEST(ClientNonceTest, OnlyTheClientsExactFormIsTaken) {
    const std::int64_t now = 1'800'000'000;
    const std::string fresh = client_nonce(now);
    struct Case {
        const char* name;
        std::string nonce;
        bool taken;
    };
    const Case cases[] = {
        {"fresh", fresh, true},
        {"made within the window", client_nonce(now - 299), true},
        {"made before the window", client_nonce(now - 301), false},
        {"made after the window", client_nonce(now + 301), false},
        {"the next member folded in", fresh + "&os_arch=x86_64", false},
        {"one character short", fresh.substr(0, 31), false},
        {"outside the alphabet", fresh.substr(0, 31) + "-", false},
        {"url-safe alphabet", std::string(32, '_'), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_client_nonce(c.nonce, now, 300), c.taken) << c.name;
    }
}

TEST_F(HardeningTest, ANonceFoldedWithTheNextMemberIsNotAFreshRequest) {
    add_user("alice", "correct horse");
    json first = sign_body({{"username", "alice"}, {"password", "correct horse"}, {"type", "mobile"}, {"os_arch", "x86_64"}},
                           kSecret, m_now.load(), "device-1");
    ASSERT_EQ(post_raw("user/login", first.dump()).code(), kCodeOk);
    // The captured request again, with os_arch folded into the nonce: the canonical
    // string and so the signature stay the same.
    json replay = first;
    replay["nonce"] = first["nonce"].get<std::string>() + "&os_arch=x86_64";
    replay.erase("os_arch");
    Reply reply = post_raw("user/login", replay.dump());
    EXPECT_EQ(reply.code(), kCodeBadSignature) << reply.envelope.dump();
}

TEST_F(HardeningTest, PasswordGuessesAreLimitedPerAccountWhateverTheDevice) {
    add_user("alice", "correct horse");
    int refused_as_wrong = 0;
    for (int i = 0; i < 15; ++i) {
        Reply reply = post("user/login", {{"username", "alice"}, {"password", "guess-" + std::to_string(i)}},
                           "rotating-device-" + std::to_string(i));
        if (reply.msg() == "Wrong account or password") ++refused_as_wrong;
    }
    EXPECT_EQ(refused_as_wrong, 10) << "only ten guesses a minute may reach the password check";
    Reply limited = post("user/login", {{"username", "alice"}, {"password", "correct horse"}}, "another-device");
    EXPECT_EQ(limited.data().value("reason", ""), "limited") << limited.envelope.dump();
    // A minute later the account can be used again.
    m_now += 61;
    EXPECT_EQ(post("user/login", {{"username", "alice"}, {"password", "correct horse"}}, "another-device").code(),
              kCodeOk);
}

TEST_F(HardeningTest, ParallelWrongPasswordsGetNoMorePasswordChecksThanTheAccountLimit) {
    // A hash slow enough that every guess arrives before the first ones are checked:
    // a limit tested before the hash and counted after it lets them all through.
    add_user("alice", "correct horse", 2, 16 * 1024 * 1024);
    std::atomic<int> checked{0}, limited{0};
    std::vector<std::thread> guesses;
    for (int i = 0; i < 30; ++i) {
        guesses.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", m_port);
            client.set_read_timeout(60, 0);
            json body = sign_body({{"username", "alice"}, {"password", "guess-" + std::to_string(i)}}, kSecret,
                                  m_now.load(), "parallel-device-" + std::to_string(i));
            auto res = client.Post("/api/user/login", body.dump(), "application/json");
            if (!res) return;
            json envelope = json::parse(res->body, nullptr, false);
            if (envelope.value("msg", "") == "Wrong account or password") ++checked;
            if (envelope.contains("data") && envelope["data"].value("reason", "") == "limited") ++limited;
        });
    }
    for (auto& guess : guesses) guess.join();
    EXPECT_EQ(checked.load(), 10) << "only ten wrong passwords a minute may reach the password check";
    EXPECT_EQ(limited.load(), 20);
    // A right password neither uses up the allowance nor gets past a used-up one.
    EXPECT_EQ(post("user/login", {{"username", "alice"}, {"password", "correct horse"}}, "another-device")
                  .data()
                  .value("reason", ""),
              "limited");
}

TEST_F(HardeningTest, RightPasswordsDoNotCountTowardsTheAccountLimit) {
    add_user("alice", "correct horse");
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(post("user/login", {{"username", "alice"}, {"password", "correct horse"}}, "device-1").code(),
                  kCodeOk)
            << i;
    }
    for (int i = 0; i < 10; ++i) post("user/login", {{"username", "alice"}, {"password", "wrong"}}, "device-2");
    EXPECT_EQ(post("user/login", {{"username", "alice"}, {"password", "wrong"}}, "device-3").data().value("reason", ""),
              "limited");
}

TEST_F(HardeningTest, LoginAttemptsAreLimitedPerAddress) {
    int checked = 0;
    for (int i = 0; i < 70; ++i) {
        Reply reply = post("user/login", {{"username", "nobody-" + std::to_string(i)}, {"password", "x"}},
                           "device-" + std::to_string(i));
        if (reply.msg() == "Wrong account or password") ++checked;
    }
    EXPECT_EQ(checked, 60);
}

// Logins for unknown accounts, each naming the client in X-Forwarded-For; gives how many
// reached the password check (the rest were turned away by a limit).
int logins_checked_from(int port, std::int64_t now, int count, const std::function<std::string(int)>& forwarded_for) {
    int checked = 0;
    httplib::Client client("127.0.0.1", port);
    for (int i = 0; i < count; ++i) {
        json body = sign_body({{"username", "nobody-" + std::to_string(i)}, {"password", "x"}}, kSecret, now,
                              "device-" + std::to_string(i));
        auto res = client.Post("/api/user/login", {{"X-Forwarded-For", forwarded_for(i)}}, body.dump(),
                               "application/json");
        if (res && json::parse(res->body, nullptr, false).value("msg", "") == "Wrong account or password") ++checked;
    }
    return checked;
}

TEST_F(HardeningTest, AnUntrustedPeerCannotChooseItsAddressWithXForwardedFor) {
    EXPECT_EQ(logins_checked_from(m_port, m_now.load(), 70, [](int i) { return "203.0.113." + std::to_string(i); }), 60);
}

class TrustedProxyTest : public HardeningTest {
protected:
    void adjust(ServiceConfig& config) override { config.trusted_proxies = {"127.0.0.1"}; }
};

TEST_F(TrustedProxyTest, TheLoginLimitPerAddressCountsTheClientATrustedProxyNames) {
    EXPECT_EQ(logins_checked_from(m_port, m_now.load(), 70, [](int i) { return "203.0.113." + std::to_string(i); }), 70);
    // Only the last address counts: the ones before it came from the client.
    m_now += 61;
    EXPECT_EQ(logins_checked_from(m_port, m_now.load(), 70,
                                  [](int i) { return "10.0.0." + std::to_string(i) + ", 198.51.100.7"; }),
              60);
}

TEST_F(HardeningTest, ConcurrentLoginsCannotPassTheDeviceLimit) {
    add_user("alice", "correct horse");
    std::atomic<int> accepted{0}, limited{0};
    std::vector<std::thread> logins;
    for (int i = 0; i < 8; ++i) {
        logins.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", m_port);
            json body = sign_body({{"username", "alice"}, {"password", "correct horse"}, {"type", "mobile"}}, kSecret,
                                  m_now.load(), "device-" + std::to_string(i));
            auto res = client.Post("/api/user/login", body.dump(), "application/json");
            if (!res) return;
            json envelope = json::parse(res->body, nullptr, false);
            if (envelope.value("code", -1) == kCodeOk) ++accepted;
            if (envelope.contains("data") && envelope["data"].value("respCode", 0) == kRespCodeDeviceLimit) ++limited;
        });
    }
    for (auto& login : logins) login.join();
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(limited.load(), 7);
}

}  // namespace
}  // namespace lumecta::service::testing
