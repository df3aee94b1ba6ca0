// plugin:http|fetch against real HTTP servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/os_error.h"
#include "common/base64.h"
#include "shell/plugins/http/http_client.h"
#include "unit/support/http_test_server.h"

namespace lumecta::http {
namespace {

using nlohmann::json;
using test::CannedResponse;
using test::HttpTestServer;
using test::RawReplyServer;
using test::ReceivedRequest;

// Every transport failure starts with this text, followed by a kind such as Connect, Io, Tls,
// Protocol or Redirect Error.
constexpr const char* kNetworkPrefix = "failed to execute API: Network Error: ";

// Mirrors the request back: the method and target become response headers and the request body
// becomes the response body, so a test can see what the server received from the reply itself.
CannedResponse echo(const ReceivedRequest& request) {
    CannedResponse response;
    response.headers = {{"X-Method", request.method}, {"X-Target", request.target}};
    response.body = request.body;
    return response;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. On failure it returns a null json, so the caller's later checks fail on their own.
json fetch_ok(HttpClients& clients, const std::string& label, const json& args) {
    auto reply = http_fetch(clients, label, args);
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error());
    return reply.ok() ? *reply : json();
}

// Reply bodies travel as padded Base64 text, so this decodes strictly and turns a bad encoding
// into a test failure with an empty string.
std::string reply_body(const json& reply) {
    const auto decoded = base64_decode(reply.at("body").get<std::string>());
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or("");
}

// Reply headers are a list of [name, value] pairs. This keeps their order and repeats and matches
// names exactly.
std::vector<std::string> reply_header_values(const json& reply, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& header : reply.at("headers")) {
        if (header.at(0) == name) values.push_back(header.at(1));
    }
    return values;
}

std::string all_bytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// Holds one request body shape, the bytes the server must receive, and the Content-Type it must
// see.
struct BodyCase {
    const char* name;
    json args;
    std::string expected_body;
    std::string expected_content_type;
};

// A Form payload given as a list of pairs goes out as multipart/form-data, with one part per pair
// in order. A quote in a field name is percent-encoded as %22, while a CRLF in a value is sent as
// it is.
TEST(HttpFetchBody, FormBodiesArriveAsMultipartFormData) {
    HttpTestServer server(echo);
    HttpClients clients;
    json args{{"url", server.url("/form")},
              {"method", "POST"},
              {"body", {{"type", "Form"}, {"payload", json::array({json::array({"name", "a b"}),
                                                                   json::array({"q\"x", "line\r\nnext"}),
                                                                   json::array({"u", "é"})})}}}};
    fetch_ok(clients, "main", args);
    const ReceivedRequest received = server.requests().back();
    const std::string type = received.header("Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    // The boundary is read from after the first '=' in the type.
    const std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_EQ(received.body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\na b\r\n" +
                                 "--" + boundary + "\r\nContent-Disposition: form-data; name=\"q%22x\"\r\n\r\nline\r\nnext\r\n" +
                                 "--" + boundary + "\r\nContent-Disposition: form-data; name=\"u\"\r\n\r\né\r\n" +
                                 "--" + boundary + "--\r\n");
    // The length header must match the multipart body that was actually sent.
    EXPECT_EQ(received.header("Content-Length"), std::to_string(received.body.size()));
}

TEST(HttpFetchBody, EachBodyTypeArrivesAsSentWithItsContentType) {
    // The json_object row expects "a" before "b" because nlohmann's default object type keeps its
    // keys sorted. A Content-Type from the caller, in either header form, replaces the default.
    const std::vector<BodyCase> cases = {
        {"json_object", json{{"body", {{"type", "Json"}, {"payload", {{"b", json::array({1, 2})}, {"a", "x"}}}}}},
         R"({"a":"x","b":[1,2]})", "application/json"},
        {"json_string", json{{"body", json{{"type", "Json"}, {"payload", "héllo"}}}}, "\"héllo\"", "application/json"},
        {"json_with_own_type",
         {{"headers", json::array({json::array({"Content-Type", "application/vnd.x+json"})})},
          {"body", json{{"type", "Json"}, {"payload", json::array({true, nullptr})}}}},
         "[true,null]", "application/vnd.x+json"},
        {"text", json{{"body", json{{"type", "Text"}, {"payload", "line one\nline two ✓"}}}}, "line one\nline two ✓",
         "text/plain;charset=UTF-8"},
        {"text_as_form_by_caller",
         {{"headers", json{{"content-type", "application/x-www-form-urlencoded"}}},
          {"body", json{{"type", "Text"}, {"payload", "a=1&b=2"}}}},
         "a=1&b=2", "application/x-www-form-urlencoded"},
        {"bytes_base64", json{{"body", json{{"type", "Bytes"}, {"payload", base64_encode(all_bytes())}}}}, all_bytes(),
         "application/octet-stream"},
        {"bytes_list", json{{"body", json{{"type", "Bytes"}, {"payload", json::array({0, 13, 10, 255})}}}},
         std::string("\x00\r\n\xff", 4), "application/octet-stream"},
    };
    HttpTestServer server(echo);
    HttpClients clients;
    for (const auto& c : cases) {
        json args = c.args;
        // Each case gets its own path and a lowercase method, which must go out as POST.
        args["url"] = server.url(std::string("/") + c.name);
        args["method"] = "post";
        const json reply = fetch_ok(clients, "main", args);
        EXPECT_EQ(reply_body(reply), c.expected_body) << c.name;
        const ReceivedRequest received = server.requests().back();
        EXPECT_EQ(received.method, "POST") << c.name;
        EXPECT_EQ(received.body, c.expected_body) << c.name;
        EXPECT_EQ(received.header("Content-Type"), c.expected_content_type) << c.name;
        // Exactly one Content-Type shows that the default was not added next to the caller's.
        EXPECT_EQ(received.header_count("Content-Type"), 1u) << c.name;
        EXPECT_EQ(received.header("Content-Length"), std::to_string(c.expected_body.size())) << c.name;
    }
}

// In list form, repeated names are sent twice, empty values are kept, the caller's User-Agent is
// used, and no Expect header is added.
TEST(HttpFetchHeaders, RequestHeadersArriveInListAndObjectForm) {
    HttpTestServer server(echo);
    HttpClients clients;
    fetch_ok(clients, "main",
             {{"url", server.url("/list")},
              {"method", "GET"},
              {"headers", json::array({json::array({"Accept", "application/json, text/plain, */*"}),
                                       json::array({"X-Empty", ""}), json::array({"X-Twice", "a"}),
                                       json::array({"X-Twice", "b"}), json::array({"User-Agent", "view/1"})})}});
    const ReceivedRequest from_list = server.requests().back();
    EXPECT_EQ(from_list.header("Accept"), "application/json, text/plain, */*");
    EXPECT_EQ(from_list.header_count("Accept"), 1u);
    EXPECT_EQ(from_list.header_count("X-Empty"), 1u);
    EXPECT_EQ(from_list.header("X-Empty"), "");
    EXPECT_EQ(from_list.header_count("X-Twice"), 2u);
    EXPECT_EQ(from_list.header("User-Agent"), "view/1");
    EXPECT_EQ(from_list.header_count("Expect"), 0u);

    // The object form sends its entries the same way.
    fetch_ok(clients, "main", {{"url", server.url("/object")}, {"headers", {{"X-Object", "yes"}}}});
    EXPECT_EQ(server.requests().back().header("X-Object"), "yes");
}

// Repeated Set-Cookie headers stay in order and surrounding spaces are trimmed. The Latin-1 byte
// 0xE9 comes back as the same UTF-8 "é" that the UTF-8 header carries.
TEST(HttpFetchHeaders, ResponseHeadersComeBackInOrderWithRepeatsAndAsUtf8) {
    HttpTestServer server([](const ReceivedRequest&) {
        CannedResponse response;
        response.headers = {{"Set-Cookie", "a=1"}, {"X-Custom", "  padded value  "}, {"Set-Cookie", "b=2"},
                            {"X-Latin", "caf\xE9"}, {"X-Utf8", "caf\xC3\xA9"}};
        return response;
    });
    HttpClients clients;
    const json reply = fetch_ok(clients, "main", {{"url", server.url("/")}});
    EXPECT_EQ(reply_header_values(reply, "Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(reply_header_values(reply, "X-Custom"), std::vector<std::string>{"padded value"});
    EXPECT_EQ(reply_header_values(reply, "X-Latin"), std::vector<std::string>{"café"});
    EXPECT_EQ(reply_header_values(reply, "X-Utf8"), std::vector<std::string>{"café"});
    // The bridge serialises the reply; bytes from the peer must never make that throw.
    EXPECT_NO_THROW((void)reply.dump());
}

TEST(HttpFetchBody, BinaryResponseBytesRoundTripExactly) {
    // The body is 3 MiB plus 7 bytes long, which leaves 1 over a multiple of 3, so its Base64 ends
    // in "==".
    std::string large(3 * 1024 * 1024 + 7, '\0');
    std::mt19937 random(7);
    for (auto& byte : large) byte = static_cast<char>(random() & 0xFF);
    const std::vector<std::string> bodies = {"", all_bytes(), std::string("\0\0\r\n\r\n", 6), large};

    std::size_t next = 0;
    HttpTestServer server([&](const ReceivedRequest& request) {
        CannedResponse response;
        response.headers = {{"Content-Type", "application/octet-stream"}};
        // The number in the path picks the body, so each request gets the one named in its URL.
        response.body = bodies.at(std::stoul(request.target.substr(1)));
        return response;
    });
    HttpClients clients;
    for (; next < bodies.size(); ++next) {
        const json reply = fetch_ok(clients, "main", {{"url", server.url("/" + std::to_string(next))}});
        // The reply's body text must equal base64_encode of the bytes, padding included, not
        // merely decode to them.
        EXPECT_EQ(reply.at("body").get<std::string>(), base64_encode(bodies[next])) << next;
        EXPECT_EQ(reply_body(reply), bodies[next]) << next;
    }
}

TEST(HttpFetchBody, CompressedResponseArrivesDecoded) {
    // gzip of "compressed hello, compressed hello".
    const std::string gzipped(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\xc8\x48\xcd"
        "\xc9\xc9\xd7\x51\x48\x46\x13\x01\x00\x3a\x71\xd1\x79\x22\x00\x00\x00",
        41);
    HttpTestServer server([&](const ReceivedRequest&) {
        CannedResponse response;
        response.headers = {{"Content-Encoding", "gzip"}};
        response.body = gzipped;
        return response;
    });
    HttpClients clients;
    const json reply = fetch_ok(clients, "main", {{"url", server.url("/")}});
    EXPECT_EQ(reply_body(reply), "compressed hello, compressed hello");
    // The decoding is checked together with the gzip offer in the request's Accept-Encoding.
    EXPECT_NE(server.requests().back().header("Accept-Encoding").find("gzip"), std::string::npos);
}

// Statuses of 4xx and 5xx come back as normal replies, not failures. statusText uses the standard
// phrase when the status has one, even over a different phrase from the server (400 "Whatever"
// gives "Bad Request"). For 599 it falls back to the server's phrase.
TEST(HttpFetchStatus, ErrorStatusesAreRepliesNotFailures) {
    struct StatusCase {
        int status;
        std::string sent_reason;
        std::string expected_text;
    };
    const std::vector<StatusCase> cases = {
        {404, "Not Found", "Not Found"},
        {500, "Internal Server Error", "Internal Server Error"},
        {201, "Created", "Created"},
        {400, "Whatever", "Bad Request"},
        {599, "Custom Reason", "Custom Reason"},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const ReceivedRequest&) {
            CannedResponse response;
            response.status = c.status;
            response.reason = c.sent_reason;
            response.body = R"({"error":"x"})";
            return response;
        });
        HttpClients clients;
        const json reply = fetch_ok(clients, "main", {{"url", server.url("/")}, {"method", "post"}});
        EXPECT_EQ(reply.at("status"), c.status);
        EXPECT_EQ(reply.at("statusText"), c.expected_text) << c.status;
        EXPECT_EQ(reply_body(reply), R"({"error":"x"})") << c.status;
    }
}

TEST(HttpFetchFailure, TimeOutFailsWithTheExactText) {
    HttpTestServer server([](const ReceivedRequest&) {
        CannedResponse response;
        response.delay = std::chrono::milliseconds(5000);
        return response;
    });
    HttpClients clients;
    // A 300 ms limit against a 5 s delay must fail with exactly this text, not a generic network
    // error.
    const auto reply = http_fetch(clients, "main",
                                  {{"url", server.url("/slow")}, {"timeout", {{"secs", 0}, {"nanos", 300000000}}}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "failed to execute API: Network Error: Io Error: timed out");
}

TEST(HttpFetchFailure, SlowReplyWithinTheTimeOutSucceeds) {
    HttpTestServer server([](const ReceivedRequest&) {
        CannedResponse response;
        response.delay = std::chrono::milliseconds(300);
        response.body = "late";
        return response;
    });
    HttpClients clients;
    // A 300 ms delay under a 10 s limit must still succeed.
    const json reply = fetch_ok(clients, "main", {{"url", server.url("/")}, {"timeout", {{"secs", 10}, {"nanos", 0}}}});
    EXPECT_EQ(reply_body(reply), "late");
}

TEST(HttpFetchFailure, ConnectionRefusedIsAReadableNetworkError) {
    HttpClients clients;
    // The test expects nothing to be listening on this port, so the connection is refused.
    const std::string url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/";
    const auto reply = http_fetch(clients, "main", {{"url", url}, {"timeout", {{"secs", 5}, {"nanos", 0}}}});
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().starts_with(std::string(kNetworkPrefix) + "Connect Error: ")) << reply.error();
    EXPECT_NE(reply.error().find("127.0.0.1"), std::string::npos) << reply.error();
    // The error text names the address and carries the operating system's own message for
    // ECONNREFUSED.
    EXPECT_NE(reply.error().find(platform::os_error_text(ECONNREFUSED)), std::string::npos) << reply.error();
}

TEST(HttpFetchFailure, PeersThatDoNotSpeakHttpGiveReadableErrors) {
    struct PeerCase {
        const char* name;
        std::string reply;
        std::string scheme;
        std::string expected_prefix;
    };
    // HTTPS against a plain-text peer fails in the TLS layer. An empty reply is an Io Error, and
    // unparsable replies or status lines are Protocol Errors.
    const std::vector<PeerCase> cases = {
        {"tls_to_plain_server", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", "https",
         std::string(kNetworkPrefix) + "Tls Error: "},
        {"closes_without_reply", "", "http", std::string(kNetworkPrefix) + "Io Error: "},
        {"garbage_reply", "this is not http\r\n\r\n", "http", std::string(kNetworkPrefix) + "Protocol Error: "},
        {"broken_status_line", "HTTP/1.1 abc\r\n\r\n", "http", std::string(kNetworkPrefix) + "Protocol Error: "},
    };
    for (const auto& c : cases) {
        RawReplyServer peer(c.reply);
        HttpClients clients;
        const std::string url = c.scheme + "://127.0.0.1:" + std::to_string(peer.port()) + "/";
        const auto reply = http_fetch(clients, "main", {{"url", url}, {"timeout", {{"secs", 5}, {"nanos", 0}}}});
        ASSERT_FALSE(reply.ok()) << c.name;
        EXPECT_TRUE(reply.error().starts_with(c.expected_prefix)) << c.name << ": " << reply.error();
        // The 5 s limit is only a backstop: each case must fail for its own reason and never by
        // timing out.
        EXPECT_NE(reply.error(), kTimedOutText) << c.name;
    }
}

TEST(HttpFetchUrl, NonHttpSchemesAreRefusedBeforeAnythingIsSent) {
    HttpTestServer server(echo);
    const std::string port = std::to_string(server.port());
    // Non-HTTP schemes, a scheme-less host, a relative path and an empty string are all refused
    // while the arguments are checked.
    const std::vector<std::string> urls = {
        "ftp://127.0.0.1:" + port + "/x", "file:///etc/passwd", "javascript:alert(1)", "data:text/plain,hi",
        "gopher://127.0.0.1:" + port + "/", "127.0.0.1:" + port + "/x", "/relative/path", "",
    };
    HttpClients clients;
    for (const auto& url : urls) {
        const auto reply = http_fetch(clients, "main", {{"url", url}});
        ASSERT_FALSE(reply.ok()) << url;
        EXPECT_TRUE(reply.error().starts_with("invalid fetch request: url ")) << url << ": " << reply.error();
    }
    EXPECT_NE(http_fetch(clients, "main", {{"url", "ftp://127.0.0.1/"}}).error().find("only http and https"),
              std::string::npos);
    // No connection reached the server, so each refusal came before any request was sent.
    EXPECT_EQ(server.connection_count(), 0u);

    // The scheme is not case-sensitive.
    const json reply = fetch_ok(clients, "main", {{"url", "HTTP://127.0.0.1:" + port + "/upper"}});
    EXPECT_EQ(reply.at("status"), 200);
}

// The X-Hop header marks intermediate replies, so a test can see whether their headers reach the
// final reply.
CannedResponse redirect_to(const std::string& location, int status = 302) {
    CannedResponse response;
    response.status = status;
    response.reason = "Redirect";
    response.headers = {{"Location", location}, {"X-Hop", "yes"}};
    return response;
}

TEST(HttpFetchRedirect, RedirectsAreFollowedAndOnlyTheFinalHeadersKept) {
    HttpTestServer server([](const ReceivedRequest& request) {
        if (request.target == "/start") return redirect_to("/middle", 302);
        if (request.target == "/middle") return redirect_to("/end", 301);
        // A 303 after a POST must continue as a GET with no body.
        if (request.target == "/post") return redirect_to("/end", 303);
        return echo(request);
    });
    HttpClients clients;
    // Two chained redirects, a 302 and then a 301, end at /end.
    const json reply = fetch_ok(clients, "main", {{"url", server.url("/start")}});
    EXPECT_EQ(reply.at("status"), 200);
    EXPECT_EQ(reply_header_values(reply, "X-Target"), std::vector<std::string>{"/end"});
    // Only the last response's headers are kept, so there is no X-Hop from the two redirects.
    EXPECT_TRUE(reply_header_values(reply, "X-Hop").empty());

    const json after_post = fetch_ok(clients, "main",
                                     {{"url", server.url("/post")},
                                      {"method", "POST"},
                                      {"body", {{"type", "Text"}, {"payload", "data"}}}});
    EXPECT_EQ(reply_header_values(after_post, "X-Method"), std::vector<std::string>{"GET"});
    EXPECT_EQ(server.requests().back().body, "");
}

TEST(HttpFetchRedirect, EndlessOrForeignSchemeRedirectsFail) {
    HttpTestServer server([](const ReceivedRequest& request) {
        // A redirect to itself loops until the client's redirect limit ends it.
        if (request.target == "/loop") return redirect_to("/loop");
        return redirect_to("file:///etc/passwd");
    });
    HttpClients clients;
    const auto loop = http_fetch(clients, "main", {{"url", server.url("/loop")}});
    ASSERT_FALSE(loop.ok());
    EXPECT_TRUE(loop.error().starts_with(std::string(kNetworkPrefix) + "Redirect Error: ")) << loop.error();
    // At most 12 requests reach the server before the loop is cut off.
    EXPECT_LE(server.requests().size(), 12u);

    const auto to_file = http_fetch(clients, "main", {{"url", server.url("/file")}});
    ASSERT_FALSE(to_file.ok());
    // A redirect to file: is refused as a Protocol Error whose text names the scheme.
    EXPECT_TRUE(to_file.error().starts_with(std::string(kNetworkPrefix) + "Protocol Error: ")) << to_file.error();
    EXPECT_NE(to_file.error().find("file"), std::string::npos) << to_file.error();
}

TEST(HttpFetchMethod, MethodsGoOutAsNamed) {
    HttpTestServer server([](const ReceivedRequest& request) {
        CannedResponse response = echo(request);
        response.body = "body of " + request.method;
        return response;
    });
    HttpClients clients;
    struct MethodCase {
        json method;
        std::optional<std::string> body;
        std::string expected_method;
        std::string expected_length;
    };
    // The expected length is "0" for POST and PATCH without a body, empty for GET, DELETE and
    // OPTIONS, and the body size otherwise. Lowercase methods are upper-cased, while PROPFIND goes
    // out as given.
    const std::vector<MethodCase> cases = {
        {"get", std::nullopt, "GET", ""},         {"post", std::nullopt, "POST", "0"},
        {"put", "x", "PUT", "1"},                 {"PATCH", std::nullopt, "PATCH", "0"},
        {"delete", std::nullopt, "DELETE", ""},  {"OPTIONS", std::nullopt, "OPTIONS", ""},
        {"PROPFIND", "<x/>", "PROPFIND", "4"},
    };
    for (const auto& c : cases) {
        json args = {{"url", server.url("/")}, {"method", c.method}};
        if (c.body) args["body"] = {{"type", "Text"}, {"payload", *c.body}};
        fetch_ok(clients, "main", args);
        const ReceivedRequest received = server.requests().back();
        EXPECT_EQ(received.method, c.expected_method);
        EXPECT_EQ(received.header("Content-Length"), c.expected_length) << c.expected_method;
        EXPECT_EQ(received.body, c.body.value_or("")) << c.expected_method;
        if (!c.body) {
            // Without a body, no Content-Type is sent at all.
            EXPECT_EQ(received.header_count("Content-Type"), 0u) << c.expected_method;
        }
    }
    const json head = fetch_ok(clients, "main", {{"url", server.url("/")}, {"method", "head"}});
    EXPECT_EQ(server.requests().back().method, "HEAD");
    EXPECT_EQ(head.at("status"), 200);
    // A HEAD reply has an empty body even though the handler sets one.
    EXPECT_EQ(head.at("body"), "");
}

// Three requests from the same label reuse one connection. A second label opens its own, and going
// back to the first label reuses that label's connection again.
TEST(HttpFetchClients, ConnectionsAreReusedWithinAWindowButNotAcrossWindows) {
    HttpTestServer server(echo);
    HttpClients clients;
    for (int i = 0; i < 3; ++i) fetch_ok(clients, "main", {{"url", server.url("/main")}});
    EXPECT_EQ(server.connection_count(), 1u);
    fetch_ok(clients, "quick", {{"url", server.url("/quick")}});
    EXPECT_EQ(server.connection_count(), 2u);
    fetch_ok(clients, "main", {{"url", server.url("/main-again")}});
    EXPECT_EQ(server.connection_count(), 2u);
    EXPECT_EQ(clients.client_count(), 2u);
}

TEST(HttpFetchClients, ConcurrentRequestsFromTwoWindowsEachGetTheirOwnReply) {
    HttpTestServer server([](const ReceivedRequest& request) {
        CannedResponse response = echo(request);
        response.delay = std::chrono::milliseconds(50);
        response.body = "reply for " + request.target;
        return response;
    });
    HttpClients clients;
    // Eight threads alternate between the two labels and each sends five delayed requests, so
    // requests overlap both within and across clients.
    constexpr int kThreads = 8;
    constexpr int kRequestsEach = 5;
    std::vector<std::thread> threads;
    // There is one failure text per thread, and each is written only by its own thread, so no lock
    // is needed.
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string label = t % 2 == 0 ? "main" : "quick";
            for (int i = 0; i < kRequestsEach; ++i) {
                const std::string target = "/" + label + "/" + std::to_string(t) + "/" + std::to_string(i);
                const auto reply = http_fetch(clients, label,
                                              {{"url", server.url(target)},
                                               {"method", "post"},
                                               {"body", {{"type", "Json"}, {"payload", {{"t", t}, {"i", i}}}}}});
                if (!reply.ok()) {
                    failures[t] += reply.error() + "; ";
                    continue;
                }
                const auto body = base64_decode(reply->at("body").get<std::string>());
                // A reply carrying another request's body would show that replies got crossed.
                if (!body || *body != "reply for " + target) failures[t] += "wrong body for " + target + "; ";
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    // Forty requests reach the server in all, and still only two clients exist.
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kRequestsEach));
    EXPECT_EQ(clients.client_count(), 2u);
}

TEST(HttpFetchClients, ForgottenWindowGetsAFreshClient) {
    HttpTestServer server(echo);
    HttpClients clients;
    fetch_ok(clients, "login", {{"url", server.url("/")}});
    // Forgetting the label drops its client and the kept-alive connection with it, so the next
    // fetch connects anew.
    clients.forget("login");
    EXPECT_EQ(clients.client_count(), 0u);
    fetch_ok(clients, "login", {{"url", server.url("/")}});
    EXPECT_EQ(server.connection_count(), 2u);
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // Copies any earlier value before overwriting it, since the pointer that getenv returns may
    // not stay valid after setenv.
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Puts back the earlier value, or removes the variable if it was not set before.
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    // Copying is disabled so that two objects never restore the same variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // The name is kept as a pointer, so it must outlive this object; the tests pass string
    // literals.
    const char* m_name;
    // Empty when the variable was not set before.
    std::optional<std::string> m_old;
};

// Both spellings of each proxy variable point at a port where nothing listens, so a client that
// used them would fail. A 200 that reaches the server shows they are ignored.
TEST(HttpFetchProxy, EnvironmentProxyVariablesAreIgnored) {
    HttpTestServer server(echo);
    const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
    ScopedEnv lower("http_proxy", dead_proxy);
    ScopedEnv upper("HTTP_PROXY", dead_proxy);
    ScopedEnv all("ALL_PROXY", dead_proxy);
    ScopedEnv all_lower("all_proxy", dead_proxy);
    HttpClients clients;
    const json reply = fetch_ok(clients, "main", {{"url", server.url("/direct")}});
    EXPECT_EQ(reply.at("status"), 200);
    EXPECT_EQ(server.requests().back().target, "/direct");
}

TEST(HttpFetchProxy, ExplicitProxyIsUsed) {
    // A plain HTTP proxy receives the absolute address as the request target.
    HttpTestServer proxy(echo);
    // Nothing listens on the origin port, so the reply can only come from the echoing proxy, whose
    // recorded target must be the full origin URL.
    HttpClients clients(HttpClientOptions{.proxy = proxy.url(""), .max_redirects = 10});
    const std::string origin = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/via-proxy";
    const json reply = fetch_ok(clients, "main", {{"url", origin}});
    EXPECT_EQ(reply.at("status"), 200);
    EXPECT_EQ(proxy.requests().back().target, origin);
}

}  // namespace
}  // namespace lumecta::http
