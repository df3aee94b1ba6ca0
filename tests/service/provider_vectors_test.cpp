/*
 * Checks the provider signing helpers against fixed vectors: the tc3 signature and its
 * string-to-sign parser, the youdao input abbreviation and v3 sign, the xunfei Authorization
 * header, the RFC 1123 date round trip and URL splitting. The tc3 and youdao cases compare against
 * fixed expected hex. The xunfei case compares against the Python reference script reached through
 * the fixture's python_authorization.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "crypto.h"
#include "provider_signing.h"
#include "service_fixture.h"

namespace lumecta::service {
namespace {

TEST(Tc3Signature, MatchesTencentsPublishedDescribeInstancesExample) {
    // The CVM DescribeInstances example of Tencent Cloud's API 3.0 signing guide.
    const std::string payload =
        R"({"Limit": 1, "Filters": [{"Values": ["\u672a\u547d\u540d"], "Name": "instance-name"}]})";
    // The canonical request lists the signed headers lower-cased and sorted, then their names
    // joined by ';', then the hex SHA-256 of the exact payload bytes, so any change to spacing in
    // the payload changes every value below.
    const std::string canonical_request =
        "POST\n/\n\ncontent-type:application/json; charset=utf-8\nhost:cvm.tencentcloudapi.com\n"
        "x-tc-action:describeinstances\n\ncontent-type;host;x-tc-action\n" +
        sha256_hex(payload);
    // The string to sign is the algorithm, the timestamp, the credential scope
    // date/service/tc3_request and the hex hash of the canonical request, one per line.
    const std::string string_to_sign = "TC3-HMAC-SHA256\n1551113065\n2019-02-25/cvm/tc3_request\n" +
                                       sha256_hex(canonical_request);
    // Any change to the canonical request, the string to sign or the key derivation over secret,
    // date and service changes this expected hex.
    EXPECT_EQ(tc3_signature(std::string(32, '*'), "2019-02-25", "cvm", string_to_sign),
              "10b1a37a7301a02ca19a647ad722d5e43b4b3cff309d421d85b46093f6ab6c4f");

    // The parser recovers the timestamp, date and service from the same text that was signed.
    auto parsed = parse_tc3_string_to_sign(string_to_sign);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->timestamp, 1551113065);
    EXPECT_EQ(parsed->date, "2019-02-25");
    EXPECT_EQ(parsed->service, "cvm");
}

TEST(Tc3Signature, ParserRefusesMalformedStringsToSign) {
    const std::string hash(64, 'a');
    // Each entry breaks one rule: empty text, no hash line, another algorithm, a non-digit
    // timestamp, an unpadded date, a scope not ending in tc3_request, a trailing newline, and an
    // upper-case hash.
    const std::string bad[] = {
        "",
        "TC3-HMAC-SHA256\n1\n2019-02-25/ocr/tc3_request",
        "TC3-HMAC-SHA1\n1\n2019-02-25/ocr/tc3_request\n" + hash,
        "TC3-HMAC-SHA256\nx1\n2019-02-25/ocr/tc3_request\n" + hash,
        "TC3-HMAC-SHA256\n1\n2019-2-25/ocr/tc3_request\n" + hash,
        "TC3-HMAC-SHA256\n1\n2019-02-25/ocr/tc3\n" + hash,
        "TC3-HMAC-SHA256\n1\n2019-02-25/ocr/tc3_request\n" + hash + "\n",
        "TC3-HMAC-SHA256\n1\n2019-02-25/ocr/tc3_request\n" + std::string(64, 'A'),
    };
    for (const auto& text : bad) EXPECT_FALSE(parse_tc3_string_to_sign(text).ok()) << text;
}

TEST(YoudaoSign, MatchesAHandComputedV3Signature) {
    // printf '%s' 'youdao-app-keyabcdefghij30KLMNOPQRSTa1b21800000000youdao-app-secret' | sha256sum
    EXPECT_EQ(youdao_input("abcdefghij0123456789KLMNOPQRST"), "abcdefghij30KLMNOPQRST");
    // The sign is the SHA-256 hex of app key, input, salt, current time and app secret
    // concatenated with no separators, as the printf lines above spell out.
    EXPECT_EQ(youdao_sign("youdao-app-key", youdao_input("abcdefghij0123456789KLMNOPQRST"), "a1b2", "1800000000",
                          "youdao-app-secret"),
              "4407c37a0dfaaf1083d992fa145554df8f93dbadd61193aa36e28ca85b00dbb1");
    // printf '%s' 'youdao-app-keyshort==a1b21800000000youdao-app-secret' | sha256sum
    EXPECT_EQ(youdao_sign("youdao-app-key", youdao_input("short=="), "a1b2", "1800000000", "youdao-app-secret"),
              "3153d6fd674888df4c033aa417ad3d2fc2d992f74db32a11ba6930968e420c45");
}

TEST(YoudaoSign, InputKeepsTwentyCharactersWholeAndAbbreviatesLongerOnes) {
    EXPECT_EQ(youdao_input(std::string(20, 'a')), std::string(20, 'a'));
    // Twenty-one characters is the first length that gets abbreviated: 10 + "21" + 10.
    EXPECT_EQ(youdao_input(std::string(10, 'a') + "b" + std::string(10, 'c')), std::string(10, 'a') + "21" + std::string(10, 'c'));
    // 150000 has six digits, so the result is 10 + 6 + 10 = 26 characters.
    EXPECT_EQ(youdao_input(std::string(150000, 'x')).size(), 26u);
}


TEST(XunfeiAuthorization, AgreesWithAnIndependentPythonImplementation) {
    struct Case {
        std::string host, request_line, digest;
    };
    const Case cases[] = {
        {"api.xf-yun.com", "POST /v1/private/sf8e6aca1 HTTP/1.1", ""},
        {"127.0.0.1:18081", "POST /v2/itr HTTP/1.1", "SHA-256=" + base64_encode(sha256_raw("{}"))},
    };
    const std::string date = rfc1123_date(1551113065);
    EXPECT_EQ(date, "Mon, 25 Feb 2019 16:44:25 GMT");
    for (const auto& c : cases) {
        // The digest header joins the signed header list only when the case has a digest.
        std::string headers = c.digest.empty() ? "host date request-line" : "host date request-line digest";
        std::string ours = xunfei_authorization(
            "key-1", headers,
            xunfei_signature("secret-1", xunfei_signature_origin(c.host, date, c.request_line, c.digest)));
        // The script receives the same key, secret, host, date, request line and digest that built
        // our value.
        nlohmann::json values = {{"api_key", "key-1"}, {"api_secret", "secret-1"}, {"host", c.host},
                                 {"date", date},       {"request_line", c.request_line}, {"digest", c.digest}};
        EXPECT_EQ(ours, testing::python_authorization(values)) << c.request_line;
    }
}

TEST(Rfc1123Date, RoundTrips) {
    // Formatting then parsing a whole second gives back the same timestamp; text that is not a
    // date gives no value.
    EXPECT_EQ(parse_rfc1123_date(rfc1123_date(1800000000)), 1800000000);
    EXPECT_FALSE(parse_rfc1123_date("yesterday").has_value());
}

TEST(SplitUrl, GivesAuthorityAndPath) {
    auto parts = split_url("http://127.0.0.1:18081/v2/itr?x=1");
    ASSERT_TRUE(parts.ok());
    EXPECT_EQ(parts->authority, "127.0.0.1:18081");
    EXPECT_EQ(parts->path, "/v2/itr");
    // A URL without a path gets "/" as its path.
    EXPECT_EQ(split_url("https://host")->path, "/");
    // Text without a scheme is refused rather than guessed.
    EXPECT_FALSE(split_url("no-scheme").ok());
}

}  // namespace
}  // namespace lumecta::service
