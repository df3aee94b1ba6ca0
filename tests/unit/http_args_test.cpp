// Argument checking of plugin:http|fetch, Base64 and form encoding: no network.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "shell/plugins/http/fetch_request.h"

namespace lumecta::http {
namespace {

using nlohmann::json;

// Adds a fixed loopback URL so that each case differs only in the field under test.
json with_url(json args) {
    args["url"] = "http://127.0.0.1:1/";
    return args;
}

// Matches names exactly and case-sensitively and returns the first value. "<absent>" tells a
// missing header apart from an empty one.
std::string header_value(const FetchRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) return value;
    }
    return "<absent>";
}

// name also becomes the test's suffix through the naming lambda below. expected_fragment must
// appear somewhere in the error text.
struct BadArgsCase {
    const char* name;
    json args;
    const char* expected_fragment;
};

// Runs the refusal test once for each BadArgsCase listed below.
class HttpArgsRefusal : public ::testing::TestWithParam<BadArgsCase> {};

TEST_P(HttpArgsRefusal, RefusesWithATextNamingTheField) {
    const auto& param = GetParam();
    const auto parsed = parse_fetch_args(param.args);
    ASSERT_FALSE(parsed.ok()) << param.name;
    EXPECT_TRUE(parsed.error().starts_with("invalid fetch request: ")) << parsed.error();
    EXPECT_NE(parsed.error().find(param.expected_fragment), std::string::npos)
        << param.name << ": " << parsed.error();
}

// A null url counts as missing. The header_name_with_colon case uses the object form of headers,
// and timeout.secs must be a non-negative whole number.
INSTANTIATE_TEST_SUITE_P(
    BadArgs, HttpArgsRefusal,
    ::testing::Values(
        BadArgsCase{"args_not_object", json::array({1}), "arguments must be an object"},
        BadArgsCase{"missing_url", json::object(), "url is missing"},
        BadArgsCase{"null_url", json{{"url", nullptr}}, "url is missing"},
        BadArgsCase{"url_number", json{{"url", 42}}, "url must be a string"},
        BadArgsCase{"method_number", with_url({{"method", 1}}), "method must be a string"},
        BadArgsCase{"method_with_space", with_url({{"method", "GET /evil HTTP/1.1\r\nX:"}}),
                    "not a valid HTTP method"},
        BadArgsCase{"method_empty", with_url({{"method", ""}}), "not a valid HTTP method"},
        BadArgsCase{"headers_string", with_url({{"headers", "Accept: */*"}}), "headers must be a list"},
        BadArgsCase{"header_pair_too_short", with_url({{"headers", json::array({json::array({"A"})})}}),
                    "[name, value] pair"},
        BadArgsCase{"header_name_number", with_url({{"headers", json::array({json::array({1, "v"})})}}),
                    "[name, value] pair"},
        BadArgsCase{"header_value_number", with_url({{"headers", json::array({json::array({"A", 1})})}}),
                    "header \"A\" must be a string"},
        BadArgsCase{"header_value_line_break",
                    with_url({{"headers", json::array({json::array({"A", "x\r\nInjected: 1"})})}}),
                    "contains a line break"},
        BadArgsCase{"header_name_with_colon", with_url({{"headers", json{{"A: b", "c"}}}}),
                    "not a valid HTTP header name"},
        BadArgsCase{"body_string", with_url({{"body", "text"}}), "body must be an object"},
        BadArgsCase{"body_without_type", with_url({{"body", {{"payload", 1}}}}), "body.type must be one of"},
        BadArgsCase{"body_unknown_type", with_url({{"body", {{"type", "Xml"}, {"payload", ""}}}}),
                    "body.type \"Xml\""},
        BadArgsCase{"body_without_payload", with_url({{"body", {{"type", "Text"}}}}), "body.payload is missing"},
        BadArgsCase{"text_payload_number", with_url({{"body", {{"type", "Text"}, {"payload", 5}}}}),
                    "Text body must be a string"},
        BadArgsCase{"bytes_not_base64", with_url({{"body", {{"type", "Bytes"}, {"payload", "a*b="}}}}),
                    "not valid Base64"},
        BadArgsCase{"bytes_value_too_big",
                    with_url({{"body", {{"type", "Bytes"}, {"payload", json::array({1, 256})}}}}),
                    "byte values 0 to 255"},
        BadArgsCase{"form_value_number", with_url({{"body", {{"type", "Form"}, {"payload", {{"n", 1}}}}}}),
                    "form field \"n\" must be a string"},
        BadArgsCase{"form_payload_string", with_url({{"body", {{"type", "Form"}, {"payload", "a=b"}}}}),
                    "Form body must be an object"},
        BadArgsCase{"timeout_number", with_url({{"timeout", 60}}), "timeout must be an object"},
        BadArgsCase{"timeout_secs_text", with_url({{"timeout", {{"secs", "60"}, {"nanos", 0}}}}),
                    "timeout.secs"},
        BadArgsCase{"timeout_secs_negative", with_url({{"timeout", {{"secs", -1}, {"nanos", 0}}}}),
                    "timeout.secs"},
        BadArgsCase{"timeout_secs_fraction", with_url({{"timeout", {{"secs", 1.5}, {"nanos", 0}}}}),
                    "timeout.secs"},
        BadArgsCase{"timeout_nanos_too_big", with_url({{"timeout", {{"secs", 1}, {"nanos", 1000000000}}}}),
                    "timeout.nanos"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HttpArgs, NormalisesStandardMethodsAndKeepsCustomOnes) {
    // A missing method becomes GET. Known methods are upper-cased whatever their case, while
    // unknown ones such as "purge" keep their spelling.
    const std::vector<std::pair<json, std::string>> cases = {
        {nullptr, "GET"},     {"post", "POST"},   {"Get", "GET"},          {"delete", "DELETE"},
        {"patch", "PATCH"},   {"HEAD", "HEAD"},   {"PROPFIND", "PROPFIND"}, {"purge", "purge"},
    };
    for (const auto& [given, expected] : cases) {
        json args = with_url({});
        // The value is set only when it is non-null, so the null row tests an absent method.
        if (!given.is_null()) args["method"] = given;
        const auto parsed = parse_fetch_args(args);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed->method, expected) << given.dump();
    }
}

TEST(HttpArgs, TimeoutBecomesMillisecondsAndZeroStillTimesOut) {
    // The parsed copy holds unsigned numbers and the literal copy holds signed ones, and both must
    // work. 1 s plus 500000000 ns gives 1500 ms, 1 ns rounds up to 1 ms, zero is raised to 1 ms,
    // and missing nanos count as zero.
    const std::vector<std::pair<json, long long>> cases = {
        {json{{"secs", 60}, {"nanos", 0}}, 60000},
        {json::parse(R"({"secs": 60, "nanos": 0})"), 60000},
        {json{{"secs", 1}, {"nanos", 500000000}}, 1500},
        {json{{"secs", 0}, {"nanos", 1}}, 1},
        {json{{"secs", 0}, {"nanos", 0}}, 1},
        {json{{"secs", 2}}, 2000},
    };
    for (const auto& [timeout, millis] : cases) {
        const auto parsed = parse_fetch_args(with_url({{"timeout", timeout}}));
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        ASSERT_TRUE(parsed->timeout.has_value()) << timeout.dump();
        EXPECT_EQ(parsed->timeout->count(), millis) << timeout.dump();
    }
    // A null timeout is accepted and leaves no timeout set.
    const auto without = parse_fetch_args(with_url({{"timeout", nullptr}}));
    ASSERT_TRUE(without.ok());
    EXPECT_FALSE(without->timeout.has_value());
}

TEST(HttpArgs, BodyContentTypeDefaultsOnlyWhenCallerGaveNone) {
    // Json payloads are serialised compactly and get application/json when no Content-Type was
    // given.
    const auto defaulted = parse_fetch_args(with_url({{"body", {{"type", "Json"}, {"payload", {{"a", 1}}}}}}));
    ASSERT_TRUE(defaulted.ok()) << defaulted.error();
    EXPECT_EQ(header_value(*defaulted, "Content-Type"), "application/json");
    EXPECT_EQ(*defaulted->body, R"({"a":1})");

    // A lowercase content-type from the caller still counts, so no second header is added.
    const auto own = parse_fetch_args(
        with_url({{"headers", json::array({json::array({"content-type", "text/csv"})})},
                  {"body", {{"type", "Text"}, {"payload", "a,b"}}}}));
    ASSERT_TRUE(own.ok()) << own.error();
    EXPECT_EQ(own->headers.size(), 1u);
    EXPECT_EQ(header_value(*own, "content-type"), "text/csv");
}

TEST(HttpArgs, CallerContentLengthIsDroppedSoTheRealLengthIsSent) {
    // Headers are given in object form here. Content-Length is removed while the other headers
    // stay.
    const auto parsed = parse_fetch_args(with_url({{"headers", json{{"Content-Length", "999"}, {"X-A", "1"}}},
                                                   {"body", {{"type", "Text"}, {"payload", "abc"}}}}));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(header_value(*parsed, "Content-Length"), "<absent>");
    EXPECT_EQ(header_value(*parsed, "X-A"), "1");
}

TEST(HttpArgs, BytesPayloadAcceptsBase64AndByteLists) {
    // Both forms decode to the same three bytes: NUL, 0xFF and a newline.
    const auto from_base64 = parse_fetch_args(with_url({{"body", {{"type", "Bytes"}, {"payload", "AP8K"}}}}));
    ASSERT_TRUE(from_base64.ok()) << from_base64.error();
    EXPECT_EQ(*from_base64->body, std::string("\x00\xff\n", 3));
    const auto from_list =
        parse_fetch_args(with_url({{"body", {{"type", "Bytes"}, {"payload", json::array({0, 255, 10})}}}}));
    ASSERT_TRUE(from_list.ok()) << from_list.error();
    EXPECT_EQ(*from_list->body, std::string("\x00\xff\n", 3));
}

TEST(HttpForm, EncodesReservedAndNonAsciiCharacters) {
    // Spaces become '+'. Reserved characters and '~' become uppercase %XX, non-ASCII text is
    // encoded byte by byte from its UTF-8, and the characters in "A-z.0_*" pass through unchanged.
    EXPECT_EQ(form_urlencode({{"name", "a b"}, {"q", "x&y=z+1"}, {"u", "é/~"}, {"safe", "A-z.0_*"}}),
              "name=a+b&q=x%26y%3Dz%2B1&u=%C3%A9%2F%7E&safe=A-z.0_*");
    // An empty list encodes to nothing, and an empty pair encodes to a lone '='.
    EXPECT_EQ(form_urlencode({}), "");
    EXPECT_EQ(form_urlencode({{"", ""}}), "=");
}

TEST(HttpBase64, RoundTripsEveryByteAndLength) {
    std::string all;
    // Prefixes of all 256 byte values, from 0 to 256 bytes long, cover every remainder modulo 3.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t length = 0; length <= all.size(); length += 1) {
        const std::string bytes = all.substr(0, length);
        const auto decoded = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(decoded.has_value()) << length;
        ASSERT_EQ(*decoded, bytes) << length;
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    // With optional padding, the unpadded "Zm8" decodes as well.
    EXPECT_EQ(base64_decode("Zm8", Base64Padding::Optional), std::optional<std::string>("fo"));
}

TEST(HttpBase64, RefusesMalformedText) {
    // Optional padding only removes the need for '='. Spaces, mid-text or excess padding, lengths
    // of 1 or 5, newlines and URL-safe letters still fail.
    for (const char* text : {"Zm9v YmFy", "Zm9=v", "Z", "Zm9vY", "Zm===", "Zm8==", "-_8=", "Zm8=\n"}) {
        EXPECT_FALSE(base64_decode(text, Base64Padding::Optional).has_value()) << text;
    }
}

TEST(HttpReasonPhrase, KnowsStandardStatusesOnly) {
    EXPECT_EQ(reason_phrase(200), "OK");
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(500), "Internal Server Error");
    // A status outside the table gives an empty phrase rather than a guess.
    EXPECT_EQ(reason_phrase(599), "");
}

}  // namespace
}  // namespace lumecta::http
