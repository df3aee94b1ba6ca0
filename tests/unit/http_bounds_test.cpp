// plugin:http|fetch against peers that hang or answer too much: every request
// ends, with a clear text, and none holds a command worker while it waits.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <zlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmds/dispatcher.h"
#include "shell/plugins/http/http_client.h"
#include "shell/worker_pool.h"
#include "support/fake_shell.h"
#include "unit/support/http_test_server.h"
#include "unit/support/temp_folder.h"
#include "utils/app/context.h"
#include "utils/app/plugins.h"

namespace lumecta::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::CannedResponse;
using test::HttpTestServer;
using test::ReceivedRequest;
using test::SilentServer;

// How long a test waits for an outcome that must come before it fails instead
// of hanging; no figure here is a speed goal.
constexpr auto kPatience = 30s;

FetchRequest get_request(std::string url) {
    FetchRequest request;
    request.url = std::move(url);
    return request;
}

CannedResponse reply_with(test::HeaderPairs headers, std::string body) {
    CannedResponse response;
    response.headers = std::move(headers);
    response.body = std::move(body);
    return response;
}

std::string too_large_text() {
    return "failed to execute API: Network Error: Io Error: the response is larger than 64 MB, the most a request "
           "accepts";
}

// `size` zero bytes, gzip-compressed: about a thousandth of their size.
std::string gzip_of_zeros(std::size_t size) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    for (std::size_t left = size; left > 0 || stream.avail_in > 0;) {
        if (stream.avail_in == 0) {
            const std::size_t chunk = std::min(left, zeros.size());
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            stream.avail_in = static_cast<uInt>(chunk);
            left -= chunk;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        deflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    int state = Z_OK;
    while (state != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        state = deflate(&stream, Z_FINISH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    deflateEnd(&stream);
    return out;
}

std::string brotli_of_zeros(std::size_t size) {
    const std::string zeros(size, '\0');
    std::string packed(BrotliEncoderMaxCompressedSize(size) + 16, '\0');
    std::size_t packed_size = packed.size();
    BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, size,
                          reinterpret_cast<const uint8_t*>(zeros.data()), &packed_size,
                          reinterpret_cast<uint8_t*>(packed.data()));
    packed.resize(packed_size);
    return packed;
}

TEST(HttpFetchBounds, ResponsesPastTheCapFailWithTheCapText) {
    struct Case {
        const char* name;
        CannedResponse response;
    };
    const std::size_t past_cap = kMaxResponseBytes + (4u << 20);
    std::vector<Case> cases;
    cases.push_back({"gzip bomb", reply_with({{"Content-Encoding", "gzip"}}, gzip_of_zeros(past_cap))});
    cases.push_back({"brotli bomb", reply_with({{"Content-Encoding", "br"}}, brotli_of_zeros(past_cap))});
    // The declared length alone is enough to refuse; the body never comes.
    cases.push_back({"declared length past the cap", reply_with({{"Content-Length", std::to_string(past_cap)}}, "")});
    // The bombs are small on the wire; only their decoded size is past the cap.
    EXPECT_LT(cases[0].response.body.size() + cases[1].response.body.size(), 1u << 20);
    cases.push_back({"plain body past the cap", reply_with({}, std::string(kMaxResponseBytes + 1, 'x'))});
    for (const auto& c : cases) {
        HttpTestServer server([&](const ReceivedRequest&) { return c.response; });
        HttpClients clients;
        const auto reply = http_fetch(clients, "main", {{"url", server.url("/")}});
        ASSERT_FALSE(reply.ok()) << c.name;
        EXPECT_EQ(reply.error(), too_large_text()) << c.name;
    }
}

// The transfer library bounds a response's header lines itself (300 KB); a flood
// of them is a readable failure too.
TEST(HttpFetchBounds, AFloodOfHeaderLinesFailsReadably) {
    test::HeaderPairs flood;
    for (std::size_t total = 0; total <= (2u << 20); total += 1000)
        flood.emplace_back("X-Filler-" + std::to_string(total), std::string(980, 'h'));
    HttpTestServer server([&](const ReceivedRequest&) { return reply_with(flood, ""); });
    HttpClients clients;
    const auto reply = http_fetch(clients, "main", {{"url", server.url("/")}});
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().starts_with("failed to execute API: Network Error: ")) << reply.error();
}

TEST(HttpFetchBounds, ABodyExactlyAtTheCapArrivesWhole) {
    const std::string zeros_packed = gzip_of_zeros(kMaxResponseBytes);
    HttpTestServer server([&](const ReceivedRequest&) {
        return reply_with({{"Content-Encoding", "gzip"}}, zeros_packed);
    });
    HttpClients clients;
    const auto response = clients.perform("main", get_request(server.url("/")));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body.size(), kMaxResponseBytes);
}

TEST(HttpFetchBounds, ARequestWithoutATimeOutGetsTheDefaultOne) {
    SilentServer silent;
    HttpClientOptions options;
    options.default_timeout = 300ms;
    HttpClients clients(options);
    const auto reply = http_fetch(clients, "main", {{"url", silent.url("/never")}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), kTimedOutText);
}

TEST(HttpFetchBounds, ShutdownCancelsRequestsInFlightAndRefusesLaterOnes) {
    SilentServer silent;
    HttpClients clients;
    std::vector<std::future<Result<FetchResponse>>> outcomes;
    for (int i = 0; i < 3; ++i) {
        auto promise = std::make_shared<std::promise<Result<FetchResponse>>>();
        outcomes.push_back(promise->get_future());
        clients.start(i == 0 ? "main" : "quick", get_request(silent.url("/never")),
                      [promise](Result<FetchResponse> outcome) { promise->set_value(std::move(outcome)); });
    }
    clients.shutdown();
    for (auto& outcome : outcomes) {
        ASSERT_EQ(outcome.wait_for(0s), std::future_status::ready);
        const auto result = outcome.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), kCancelledText);
    }
    const auto later = clients.perform("main", get_request(silent.url("/later")));
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error(), kCancelledText);
}

// The app's plug-ins and commands behind a real dispatcher, with a one-thread
// command worker pool.
struct AppWiring {
    AppWiring() {
        app.shell = &shell;
        app.workers = &workers;
        app.plugins = &plugins;
        app.device_state.add_entries({{"os_name", "Debian GNU/Linux 12 (bookworm)"}});
        app::register_plugins(dispatcher, app);
    }

    // Sends one request from `sender` (the page naming itself `label`).
    std::future<shell::Reply> send(const std::string& label, const std::string& sender, const std::string& cmd,
                                   json args) {
        auto promise = std::make_shared<std::promise<shell::Reply>>();
        auto reply = promise->get_future();
        dispatcher.handle(shell::Request{label, cmd, std::move(args), sender},
                          [promise](shell::Reply answer) { promise->set_value(std::move(answer)); });
        return reply;
    }

    test::TempFolder folder;
    ShellPlugins plugins{folder.path(), folder / "xdg", "/usr/bin/lumecta"};
    fakes::FakeShell shell;
    shell::WorkerPool workers{1};
    AppContext app;
    cmds::Dispatcher dispatcher{app};
};

// Hung fetches and a signing request on a one-thread worker pool: the signature
// must not wait for any of the fetches.
TEST(HttpFetchBounds, HungFetchesDoNotHoldTheCommandWorkers) {
    SilentServer silent;
    AppWiring wiring;
    std::vector<std::future<shell::Reply>> fetches;
    for (int i = 0; i < 4; ++i)
        fetches.push_back(wiring.send("main", "main", "plugin:http|fetch", json{{"url", silent.url("/never")}}));
    auto signed_reply = wiring.send("main", "main", "make_signature", json{{"json", R"({"a":1})"}});
    ASSERT_EQ(signed_reply.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(signed_reply.get().ok());
    for (auto& fetch : fetches) EXPECT_EQ(fetch.wait_for(0s), std::future_status::timeout);

    // Closing the app cancels them.
    wiring.plugins.http.shutdown();
    for (auto& fetch : fetches) {
        ASSERT_EQ(fetch.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(fetch.get().error(), kCancelledText);
    }
}

// The label a page writes into its message is its own claim; the client is the
// sending window's, so one page cannot use (or fill) another window's client.
TEST(HttpFetchClients, ClientsBelongToTheSendingWindowNotToTheLabelThePageWrites) {
    HttpTestServer server([](const ReceivedRequest&) { return CannedResponse{}; });
    AppWiring wiring;
    const auto fetch = [&](const std::string& label, const std::string& sender) {
        auto reply = wiring.send(label, sender, "plugin:http|fetch", json{{"url", server.url("/")}});
        ASSERT_EQ(reply.wait_for(kPatience), std::future_status::ready);
        EXPECT_TRUE(reply.get().ok());
    };
    fetch("main", "main");
    fetch("quick", "main");
    fetch("settings", "main");
    EXPECT_EQ(wiring.plugins.http.client_count(), 1u);
    fetch("main", "quick");
    EXPECT_EQ(wiring.plugins.http.client_count(), 2u);
    // What the shell does when a window is destroyed.
    wiring.plugins.http.forget("quick");
    EXPECT_EQ(wiring.plugins.http.client_count(), 1u);
}

}  // namespace
}  // namespace lumecta::http
