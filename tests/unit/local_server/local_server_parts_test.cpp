// The parts of the local server that need no socket: the address and port settings,
// the access token file, the bounded queue, and the requests and replies of the API.
#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "platform/text_file.h"
#include "unit/support/temp_folder.h"
#include "utils/local_server/access_token.h"
#include "utils/local_server/listen_address.h"
#include "utils/local_server/ocr_api.h"
#include "utils/local_server/recognition_gate.h"

namespace lumecta::local_server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(LocalServerAddress, reads_the_two_settings_and_refuses_what_cannot_be_bound) {
    struct Case {
        json address, port;
        std::string listen;  // address:port, or the start of the error
        bool loopback;
    };
    const Case cases[] = {
        {nullptr, nullptr, "127.0.0.1:8888", true},
        {"", 8888, "127.0.0.1:8888", true},
        {" 127.0.0.1 ", 9000, "127.0.0.1:9000", true},
        {"127.8.9.10", 80, "127.8.9.10:80", true},
        {"::1", 8888, "::1:8888", true},
        {"::ffff:127.0.0.1", 8888, "::ffff:127.0.0.1:8888", true},
        {"0.0.0.0", 8888, "0.0.0.0:8888", false},
        {"::", 8888, ":::8888", false},
        {"192.168.1.20", 65535, "192.168.1.20:65535", false},
        {"127.0.0.1", 9000.0, "127.0.0.1:9000", true},
        {"localhost", 8888, "\"localhost\" is not an IP address", false},
        {"1.2.3", 8888, "\"1.2.3\" is not an IP address", false},
        {"127.0.0.1; rm -rf /", 8888, "\"127.0.0.1; rm -rf /\" is not an IP address", false},
        {5, 8888, "the server address is not a text", false},
        {"127.0.0.1", 0, "the server port 0 is not", false},
        {"127.0.0.1", 65536, "the server port 65536 is not", false},
        {"127.0.0.1", 80.5, "the server port 80.5 is not", false},
        {"127.0.0.1", "8888", "the server port \"8888\" is not", false},
    };
    for (const auto& c : cases) {
        auto listen = listen_address_of(c.address, c.port);
        if (listen) {
            // The test joins address and port itself, without brackets, so "::" reads ":::8888".
            EXPECT_EQ(listen->address + ":" + std::to_string(listen->port), c.listen) << c.address;
            EXPECT_EQ(listen->loopback, c.loopback) << c.address;
        } else {
            // Only the start of the error is compared, so the wording after it may vary.
            EXPECT_TRUE(listen.error().starts_with(c.listen)) << c.address << ": " << listen.error();
        }
    }
}

TEST(LocalServerAddress, opens_every_interface_through_loopback) {
    const std::pair<ListenAddress, std::pair<std::string, std::string>> cases[] = {
        {{"127.0.0.1", 8888, true}, {"http://127.0.0.1:8888", "http://127.0.0.1:8888"}},
        {{"0.0.0.0", 9000, false}, {"http://0.0.0.0:9000", "http://127.0.0.1:9000"}},
        {{"::", 80, false}, {"http://[::]:80", "http://[::1]:80"}},
        {{"192.168.1.20", 8888, false}, {"http://192.168.1.20:8888", "http://192.168.1.20:8888"}},
    };
    for (const auto& [listen, urls] : cases) {
        EXPECT_EQ(listen.url(), urls.first);
        EXPECT_EQ(listen.local_url(), urls.second);
    }
}

TEST(LocalServerToken, is_made_once_kept_private_and_replaced_when_damaged) {
    test::TempFolder folder;
    auto token = load_or_create_token(folder.path());
    ASSERT_TRUE(token) << token.error();
    // 43 unpadded base64url characters hold 32 bytes, since 256 bits in 6-bit characters rounds up
    // to 43.
    EXPECT_EQ(token->size(), 43u);
    EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((folder / kTokenFileName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "only its owner may read the token";
    // A second load reads back the stored token instead of making a new one.
    EXPECT_EQ(*load_or_create_token(folder.path()), *token);

    // A file holding only "short" is not accepted as a token, so the next load writes a new
    // full-length one.
    ASSERT_TRUE(platform::write_text_file(folder / kTokenFileName, "short"));
    auto replaced = load_or_create_token(folder.path());
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, *token);
    EXPECT_EQ(replaced->size(), 43u);

    EXPECT_TRUE(token_matches(*replaced, *replaced));
    EXPECT_FALSE(token_matches(replaced->substr(1), *replaced));
    // Two empty strings do not count as a match.
    EXPECT_FALSE(token_matches("", ""));
}

TEST(RecognitionGate, admits_up_to_its_limits_and_turns_the_rest_away) {
    // With these limits one caller runs and one waits, and any further caller is turned away as
    // Full.
    RecognitionGate gate(1, 1);
    const auto soon = [] { return std::chrono::steady_clock::now() + 5s; };
    auto first = gate.enter(soon());
    ASSERT_EQ(first.outcome, RecognitionGate::Outcome::Admitted);

    auto second = std::async(std::launch::async, [&] { return gate.enter(soon()).outcome; });
    // Polls for up to about 5 s until the async caller is waiting, so the limit is tested with the
    // queue really occupied.
    for (int i = 0; i < 500 && gate.waiting() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(gate.waiting(), 1u);
    EXPECT_EQ(gate.enter(soon()).outcome, RecognitionGate::Outcome::Full);
    { auto done = std::move(first.pass); }
    EXPECT_EQ(second.get(), RecognitionGate::Outcome::Admitted);
    // The second caller's pass was a temporary inside the async lambda, released when the lambda
    // returned, so nothing is left running.
    EXPECT_EQ(gate.running(), 0u) << "the second left again when its pass went";

    auto holder = gate.enter(soon());
    // With the slot held by holder, a 50 ms deadline runs out while waiting and gives TimedOut.
    EXPECT_EQ(gate.enter(std::chrono::steady_clock::now() + 50ms).outcome, RecognitionGate::Outcome::TimedOut);
    auto waiter = std::async(std::launch::async, [&] { return gate.enter(soon()).outcome; });
    for (int i = 0; i < 500 && gate.waiting() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // Closing wakes the waiter with Closed, and every later enter is refused the same way.
    gate.close();
    EXPECT_EQ(waiter.get(), RecognitionGate::Outcome::Closed);
    EXPECT_EQ(gate.enter(soon()).outcome, RecognitionGate::Outcome::Closed);
}

TEST(LocalServerApi, a_reply_keeps_the_recognizers_lines_and_adds_the_paragraph_text) {
    // The reply passes lines and size through unchanged and adds a text field built from the
    // lines.
    auto reply = ocr_reply(R"({"lines":[{"text":"你好，世界。今天天气很好。","boundingBox":[[0,0],[240,20]]},)"
                           R"({"text":"我们一起去公园散步吧。",)"
                           R"("boundingBox":[[0,30],[200,20]]}],"size":[300,60]})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["lines"].size(), 2u);
    EXPECT_EQ(reply.body["size"], json::array({300, 60}));
    // Chinese lines join without a blank; the second stops well short of the first, so it
    // ends the paragraph.
    EXPECT_EQ(reply.body["text"], "你好，世界。今天天气很好。我们一起去公园散步吧。\n");

    auto empty = ocr_reply(R"({"lines":[],"size":[4,4]})");
    // An empty line list still gets a text field, and it is empty.
    EXPECT_EQ(empty.body, json::parse(R"({"lines":[],"size":[4,4],"text":""})"));
    // Recognizer output that fails to parse yields a 500 reply.
    EXPECT_EQ(ocr_reply("not json").status, 500);
}

TEST(LocalServerApi, an_upload_uses_its_language_field_or_the_default) {
    // The eight-byte PNG signature followed by arbitrary bytes, so the data URL is expected to
    // name image/png.
    const std::string png = "\x89PNG\r\n\x1a\nrest";
    auto with_field = ocr_request_from_upload(png, std::string("de-DE"), "fr-FR");
    ASSERT_TRUE(std::holds_alternative<OcrRequest>(with_field));
    EXPECT_EQ(std::get<OcrRequest>(with_field).lang, "de-DE");
    EXPECT_EQ(std::get<OcrRequest>(with_field).data_url, "data:image/png;base64," + base64_encode(png));
    // A missing or empty language field falls back to the default; an empty upload or a language
    // such as "xx" yields a 400 answer instead of a request.
    EXPECT_EQ(std::get<OcrRequest>(ocr_request_from_upload(png, std::nullopt, "fr-FR")).lang, "fr-FR");
    EXPECT_EQ(std::get<OcrRequest>(ocr_request_from_upload(png, std::string(), "fr-FR")).lang, "fr-FR");
    EXPECT_EQ(std::get<ApiAnswer>(ocr_request_from_upload("", std::nullopt, "fr-FR")).status, 400);
    EXPECT_EQ(std::get<ApiAnswer>(ocr_request_from_upload(png, std::string("xx"), "fr-FR")).status, 400);
}

}  // namespace
}  // namespace lumecta::local_server
