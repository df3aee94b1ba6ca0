// The local recognition server over real loopback sockets: what each endpoint takes and
// answers, bad and hostile requests answered with clear errors while it keeps serving,
// the bounded queue, the access token beyond loopback, and ports that cannot be bound.
// The recognizer is a stand-in whose timing the tests decide; the real one runs in the
// end-to-end tests.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "unit/support/raw_connection.h"
#include "utils/local_server/local_server.h"

namespace lumecta::local_server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::RawConnection;

// A 4 x 4 white PNG.
const std::string kPng = *base64_decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAD0lEQVR42mP4jwYYSBcAAHg8P8HhlZXvAAAAAElFTkSuQmCC");
constexpr const char* kAnswer =
    R"({"lines":[{"text":"Hello, world.","boundingBox":[[0,0],[130,20]]},)"
    R"({"text":"Second line here.","boundingBox":[[0,30],[130,20]]}],"size":[200,60]})";

// Answers every picture with kAnswer, or holds each call until released.
class StandInRecognizer {
public:
    RecogniseFn fn() {
        return [this](std::string_view tags, std::string_view data_url) -> Result<std::string> {
            std::unique_lock lock(m_mutex);
            ++m_calls;
            m_tags = tags;
            m_data_url = data_url;
            m_entered.notify_all();
            m_released.wait(lock, [this] { return !m_holding; });
            return std::string(kAnswer);
        };
    }
    void hold() {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_holding = false;
        }
        m_released.notify_all();
    }
    bool wait_for_calls(int count) {
        std::unique_lock lock(m_mutex);
        return m_entered.wait_for(lock, 5s, [&] { return m_calls >= count; });
    }
    std::string tags() {
        std::lock_guard lock(m_mutex);
        return m_tags;
    }
    std::string data_url() {
        std::lock_guard lock(m_mutex);
        return m_data_url;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_entered, m_released;
    bool m_holding = false;
    int m_calls = 0;
    std::string m_tags, m_data_url;
};

class LocalServerTest : public ::testing::Test {
protected:
    void TearDown() override {
        m_recognizer.release();
        if (m_server)
            m_server->stop();
    }

    ServerOptions options(const std::string& address = "127.0.0.1") {
        ServerOptions o;
        o.listen.address = address;
        o.listen.port = 0;
        o.listen.loopback = is_loopback_address(address);
        o.recognise = m_recognizer.fn();
        o.default_lang = [] { return std::string("fr-FR"); };
        return o;
    }

    void start(ServerOptions o) {
        auto started = LocalServer::start(std::move(o));
        ASSERT_TRUE(started) << started.error();
        m_server = std::move(*started);
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", m_server->port());
        c.set_read_timeout(10, 0);
        return c;
    }

    httplib::Result post_json(const json& body, httplib::Headers headers = {}) {
        return client().Post("/api/ocr", headers, body.dump(), "application/json");
    }

    // Until `count` requests wait in line for the recognizer.
    bool wait_until_queued(std::size_t count) {
        for (int i = 0; i < 500; ++i) {
            if (m_server->queued() == count)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    static json body_of(const httplib::Result& res) { return json::parse(res->body, nullptr, false); }

    StandInRecognizer m_recognizer;
    std::unique_ptr<LocalServer> m_server;
};

TEST_F(LocalServerTest, answers_a_json_picture_with_the_lines_and_the_paragraph_text) {
    start(options());
    auto res = post_json({{"image", base64_encode(kPng)}, {"lang", {"en-US", "de-DE"}}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    const json reply = body_of(res);
    EXPECT_EQ(reply["lines"], json::parse(kAnswer)["lines"]);
    EXPECT_EQ(reply["size"], json::array({200, 60}));
    // One paragraph: both lines are long enough, and the second ends near the first.
    EXPECT_EQ(reply["text"], "Hello, world. Second line here. ");
    EXPECT_EQ(m_recognizer.tags(), "en-US,de-DE");
    EXPECT_EQ(m_recognizer.data_url(), "data:image/png;base64," + base64_encode(kPng));
}

TEST_F(LocalServerTest, takes_data_urls_wrapped_base64_and_the_stored_language_by_default) {
    start(options());
    std::string wrapped = base64_encode(kPng);
    wrapped.insert(20, "\r\n");
    while (wrapped.back() == '=')
        wrapped.pop_back();  // Padding left out.
    for (const std::string& image : {"data:image/png;base64," + base64_encode(kPng), wrapped}) {
        auto res = post_json({{"image", image}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(m_recognizer.tags(), "fr-FR");
    }
}

TEST_F(LocalServerTest, answers_a_multipart_upload) {
    start(options());
    httplib::MultipartFormDataItems items = {{"file", kPng, "shot.png", "image/png"}, {"lang", "it-IT", "", ""}};
    auto res = client().Post("/api/ocr", items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(body_of(res)["text"], "Hello, world. Second line here. ");
    EXPECT_EQ(m_recognizer.tags(), "it-IT");

    auto no_file = client().Post("/api/ocr", httplib::MultipartFormDataItems{{"picture", kPng, "a.png", "image/png"}});
    ASSERT_TRUE(no_file);
    EXPECT_EQ(no_file->status, 400);
    EXPECT_NE(body_of(no_file)["error"].get<std::string>().find("\"file\""), std::string::npos);
}

TEST_F(LocalServerTest, bad_requests_get_clear_errors_and_the_server_keeps_serving) {
    start(options());
    struct Case {
        std::string body;
        std::string type;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"{not json", "application/json", 400, "not JSON"},
        {"[1,2]", "application/json", 400, "not a JSON object"},
        {R"({"picture":"AAAA"})", "application/json", 400, "\"image\" is missing"},
        {R"({"image":"@@@@"})", "application/json", 400, "not valid Base64"},
        {R"({"image":""})", "application/json", 400, "empty"},
        {R"({"image":"data:image/png,abc"})", "application/json", 400, "does not hold Base64"},
        {json{{"image", base64_encode(kPng)}, {"lang", "ko-KR"}}.dump(), "application/json", 400,
         "no supported language"},
        {json{{"image", base64_encode(kPng)}, {"lang", 5}}.dump(), "application/json", 400, "\"lang\" must be"},
        {"image=abc", "application/x-www-form-urlencoded", 415, "multipart"},
        {"abc", "text/plain", 415, "application/json"},
    };
    for (const auto& c : cases) {
        auto res = client().Post("/api/ocr", c.body, c.type.c_str());
        ASSERT_TRUE(res) << c.body;
        EXPECT_EQ(res->status, c.status) << c.body;
        const json reply = body_of(res);
        ASSERT_TRUE(reply.contains("error")) << res->body;
        EXPECT_NE(reply["error"].get<std::string>().find(c.error), std::string::npos) << reply.dump();
    }
    auto good = post_json({{"image", base64_encode(kPng)}});
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
}

TEST_F(LocalServerTest, health_document_and_unknown_paths) {
    start(options());
    auto health = client().Get("/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(body_of(health)["status"], "ok");

    auto doc = client().Get("/api/doc");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, 200);
    EXPECT_EQ(doc->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(doc->body.find("POST /api/ocr"), std::string::npos);
    EXPECT_NE(doc->body.find("http://127.0.0.1:" + std::to_string(m_server->port())), std::string::npos);
    EXPECT_EQ(doc->body.find("Authorization: Bearer YOUR_TOKEN"), std::string::npos) << "no token on loopback";

    auto unknown = client().Get("/api/nothing");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_TRUE(body_of(unknown).contains("error"));

    auto wrong_method = client().Get("/api/ocr");
    ASSERT_TRUE(wrong_method);
    EXPECT_EQ(wrong_method->status, 405);
    EXPECT_EQ(wrong_method->get_header_value("Allow"), "POST");
}

TEST_F(LocalServerTest, a_body_announced_too_large_is_refused_before_it_is_read) {
    start(options());
    RawConnection connection(m_server->port());
    ASSERT_TRUE(connection.send_text("POST /api/ocr HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                     "Content-Length: 104857600\r\n\r\n{\"image\":\"" +
                                     std::string(100000, 'A')));
    bool closed = false;
    const std::string reply = connection.read_until_closed(5s, closed);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 413") << reply.substr(0, 300);
    EXPECT_NE(reply.find("too large"), std::string::npos) << reply.substr(0, 400);
    EXPECT_TRUE(closed);
    EXPECT_EQ(client().Get("/api/health")->status, 200);
}

TEST_F(LocalServerTest, a_body_that_does_not_arrive_in_time_is_answered_408_while_others_are_served) {
    auto o = options();
    o.body_deadline = 500ms;
    start(std::move(o));
    RawConnection slow(m_server->port());
    ASSERT_TRUE(slow.send_text("POST /api/ocr HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: 1000\r\n\r\n{\"image\":\""));
    // Others are served while the slow client holds its connection.
    EXPECT_EQ(post_json({{"image", base64_encode(kPng)}})->status, 200);
    bool closed = false;
    const std::string reply = slow.read_until_closed(5s, closed);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 408") << reply.substr(0, 300);
    EXPECT_NE(reply.find("did not arrive within 1 s"), std::string::npos) << reply;
}

TEST_F(LocalServerTest, a_full_queue_answers_busy_at_once_and_the_queued_requests_are_served) {
    auto o = options();
    o.running = 1;
    o.waiting = 1;
    start(std::move(o));
    m_recognizer.hold();
    auto send = [this] { return post_json({{"image", base64_encode(kPng)}}); };
    auto first = std::async(std::launch::async, send);
    ASSERT_TRUE(m_recognizer.wait_for_calls(1));
    auto second = std::async(std::launch::async, send);
    ASSERT_TRUE(wait_until_queued(1));
    auto third = send();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 503);
    EXPECT_EQ(third->get_header_value("Retry-After"), "1");
    EXPECT_NE(body_of(third)["error"].get<std::string>().find("busy"), std::string::npos);

    m_recognizer.release();
    EXPECT_EQ(first.get()->status, 200);
    EXPECT_EQ(second.get()->status, 200);
}

TEST_F(LocalServerTest, a_request_that_waits_past_its_deadline_is_answered_busy) {
    auto o = options();
    o.running = 1;
    o.waiting = 4;
    o.queue_deadline = 300ms;
    start(std::move(o));
    m_recognizer.hold();
    auto first = std::async(std::launch::async, [this] { return post_json({{"image", base64_encode(kPng)}}); });
    ASSERT_TRUE(m_recognizer.wait_for_calls(1));
    auto late = post_json({{"image", base64_encode(kPng)}});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 503);
    m_recognizer.release();
    EXPECT_EQ(first.get()->status, 200);
}

TEST_F(LocalServerTest, beyond_loopback_recognition_needs_the_token) {
    auto o = options("0.0.0.0");
    o.token = "secret-token-0123456789";
    start(std::move(o));
    const httplib::Headers none;
    const httplib::Headers wrong = {{"Authorization", "Bearer secret-token-0123456788"}};
    const httplib::Headers right = {{"Authorization", "bearer secret-token-0123456789"}};
    const json picture = {{"image", base64_encode(kPng)}};

    auto missing = post_json(picture, none);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 401);
    EXPECT_EQ(missing->get_header_value("WWW-Authenticate"), "Bearer realm=\"lumecta\"");
    EXPECT_NE(body_of(missing)["error"].get<std::string>().find("Authorization: Bearer"), std::string::npos);
    EXPECT_EQ(post_json(picture, wrong)->status, 401);
    EXPECT_EQ(post_json(picture, right)->status, 200);
    // The health check and the document tell nothing that needs protecting.
    EXPECT_EQ(client().Get("/api/health")->status, 200);
    EXPECT_NE(client().Get("/api/doc")->body.find("Authorization: Bearer YOUR_TOKEN"), std::string::npos);
}

TEST_F(LocalServerTest, a_server_beyond_loopback_does_not_start_without_a_token) {
    auto started = LocalServer::start(options("0.0.0.0"));
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("needs an access token"), std::string::npos);
}

TEST_F(LocalServerTest, web_pages_and_other_host_names_are_refused) {
    start(options());
    const std::string port = std::to_string(m_server->port());
    const std::pair<httplib::Headers, int> cases[] = {
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Host", "evil.example:" + port}}, 403},
        {{{"Host", "localhost:" + port}}, 200},
        {{{"Host", "[::1]:" + port}}, 200},
        {{{"Origin", "http://127.0.0.1:" + port}}, 200},
    };
    for (const auto& [headers, status] : cases) {
        auto res = client().Get("/api/health", headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, status) << headers.begin()->first << ": " << headers.begin()->second;
    }
}

TEST_F(LocalServerTest, a_port_in_use_or_an_address_of_another_computer_is_a_start_error) {
    start(options());
    auto o = options();
    o.listen.port = m_server->port();
    auto busy = LocalServer::start(std::move(o));
    ASSERT_FALSE(busy);
    EXPECT_NE(busy.error().find("cannot listen on 127.0.0.1:" + std::to_string(m_server->port())), std::string::npos)
        << busy.error();
    // 192.0.2.0/24 is reserved for documentation: no computer has it.
    auto foreign = options("192.0.2.1");
    foreign.token = "t";
    EXPECT_FALSE(LocalServer::start(std::move(foreign)));
}

TEST_F(LocalServerTest, stopping_turns_away_waiting_requests_and_lets_the_running_one_finish) {
    auto o = options();
    o.running = 1;
    start(std::move(o));
    m_recognizer.hold();
    auto running = std::async(std::launch::async, [this] { return post_json({{"image", base64_encode(kPng)}}); });
    ASSERT_TRUE(m_recognizer.wait_for_calls(1));
    auto waiting = std::async(std::launch::async, [this] { return post_json({{"image", base64_encode(kPng)}}); });
    ASSERT_TRUE(wait_until_queued(1));
    auto stopping = std::async(std::launch::async, [this] { m_server->stop(); });
    auto turned_away = waiting.get();
    ASSERT_TRUE(turned_away);
    EXPECT_EQ(turned_away->status, 503);
    m_recognizer.release();
    EXPECT_EQ(running.get()->status, 200);
    stopping.get();
}

}  // namespace
}  // namespace lumecta::local_server
