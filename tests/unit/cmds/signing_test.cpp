/*
 * Exercises the request-signing code: SHA-256 hex digests, the sorted key=value canonical string,
 * shortest positional number text, the 24-byte nonce layout and make_signature end to end. Most
 * tests pass SigningSources with a fixed clock, a counting random filler and a known secret, so
 * results are repeatable. Because of that, recompute_sign can rebuild the sign member from the
 * returned members plus that secret. Two tests use the real sources to check that nonces differ
 * between calls and across threads. Error tests check the message text and that the secret never
 * appears in it.
 */
#include "cmds/signing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.h"

namespace lumecta::cmds {
namespace {

using nlohmann::json;
using namespace std::chrono;

// kSeconds and kNanos together form the fixed clock moment; the timestamp member carries only the
// whole seconds ("1700000000"), so the nanoseconds show up only inside the nonce.
constexpr std::uint64_t kSeconds = 1700000000;
constexpr std::uint32_t kNanos = 123456789;
constexpr const char* kTestSecret = "test-secret";
// Base64 of nanoseconds 123456789 (LE32), seconds 1700000000 (LE64) and the
// random bytes 1..12, computed independently.
constexpr const char* kFixedNonce = "Fc1bBwDxU2UAAAAAAQIDBAUGBwgJCgsM";

// The default puts the clock at kSeconds plus kNanos; tests pass other moments to probe the clock
// check, such as one second before the epoch or the epoch itself.
SigningSources fixed_sources(system_clock::time_point at = system_clock::time_point(
                                 seconds(kSeconds) + nanoseconds(kNanos))) {
    // Aggregate initialisation follows the member order of SigningSources: clock, random filler,
    // then secret writer.
    return SigningSources{
        [at] { return at; },
        [](std::span<std::uint8_t> out) {
            // Byte i gets i + 1, so a 12-byte request is filled with 1..12, the random bytes
            // kFixedNonce was computed from.
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<std::uint8_t>(i + 1);
            return ok_status();
        },
        [](std::string& out) { out = kTestSecret; },
    };
}

// Fourteen entries, the same keys a set-up device state holds; 14 plus timestamp, nonce and sign
// gives the 17 keys checked by the empty-object test.
std::map<std::string, std::string> device_description() {
    return {{"hw_model", "Test Machine"}, {"os_name", "Debian GNU/Linux 12"}, {"os_type", "linux"},
            {"os_arch", "x86_64"},        {"os_version", "12 (6.1.0)"},       {"kernel_version", "6.1.0"},
            {"cpu_id", "BFEBFBFF000906EA"}, {"cpu_name", "Total CPU"},        {"cpu_brand", "Test CPU"},
            {"cpu_cores", "2"},           {"mac_address", "00:11:22:33:44:55"}, {"device_id", "abc123"},
            {"app_id", "6f1c0a52-0000-11ee-8000-001122334455"}, {"app_version", "0.3.1"}};
}

// Records a failure with EXPECT_TRUE instead of aborting, and parses only on success, so an error
// result is never handed to json::parse.
json sign_ok(std::string_view input, const std::map<std::string, std::string>& device,
             const SigningSources& sources) {
    auto result = make_signature(input, device, sources);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? json::parse(*result) : json::object();
}

// Rebuilds what the service rebuilds: every received member plus the secret.
std::string recompute_sign(const json& result, const std::string& secret) {
    // Only sign is left out because it is the digest of everything else. The secret is added
    // afterwards so it enters the hash without being in the result. Example: {"a":"1"} with
    // os_type linux gives the canonical string quoted in SignMatchesIndependentlyComputedDigest.
    std::map<std::string, std::string> entries;
    for (const auto& [key, value] : result.items())
        if (key != "sign")
            entries[key] = value.get<std::string>();
    entries["secret"] = secret;
    return sha256_hex(canonical_string(entries));
}

// Lengths 55 and 56 straddle the one-block limit: 55 bytes plus the 0x80 marker plus the 8-byte
// length fill exactly 64 bytes, while 56 needs a second block. 119 and 120 do the same at 128
// bytes, and a million bytes runs through many blocks.
TEST(Sha256, MatchesPublishedAndIndependentVectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Lengths around the one-block/two-block padding boundary.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, digest] : cases) {
        // Streaming the length names the failing case, since printing a long input would be
        // unreadable.
        EXPECT_EQ(sha256_hex(input), digest) << "length " << input.size();
    }
}

// Ordering is by raw bytes: 'Z' (0x5A) sorts before 'a' (0x61), "a" before "ab", and the lead byte
// 0xC3 after every ASCII key.
TEST(CanonicalString, SortsByKeyBytesAndJoinsWithoutEscaping) {
    EXPECT_EQ(canonical_string({{"b", "2"}, {"a", "1"}}), "a=1&b=2");
    // Hashing the canonical string equals hashing the joined text directly, so no terminator or
    // extra separator is added before hashing.
    EXPECT_EQ(sha256_hex(canonical_string({{"b", "2"}, {"a", "1"}})), sha256_hex("a=1&b=2"));
    // A prefix sorts first; upper case before lower case; bytes above 127 last.
    EXPECT_EQ(canonical_string({{"ab", "x"}, {"a", "y"}, {"Z", "z"}, {"\xC3\xA9", "e"}}),
              "Z=z&a=y&ab=x&\xC3\xA9=e");
    // Values keep '&', '=', spaces and percent signs exactly as given.
    EXPECT_EQ(canonical_string({{"q", "a=b&c d%20"}}), "q=a=b&c d%20");
    // An empty map gives an empty string, with no stray '&'.
    EXPECT_EQ(canonical_string({}), "");
}

// Numbers are written with their shortest round-trip digits in positional form, never with an
// exponent; negative zero keeps its sign.
TEST(FormatNumber, WritesShortestPositionalText) {
    // 9007199254740993 has no exact double, so it is stored as 2^53. The largest double is 17
    // significant digits followed by 292 zeros, and the smallest subnormal has 323 zeros after the
    // point before its single 5.
    const std::vector<std::pair<double, std::string>> cases = {
        {3.0, "3"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {0.0, "0"},
        {-0.0, "-0"},
        {-1.5, "-1.5"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {1e16, "10000000000000000"},
        {123.456, "123.456"},
        {0.000123, "0.000123"},
        {9007199254740993.0, "9007199254740992"},  // 2^53 + 1 rounds to 2^53
        {123456789012345678.0, "123456789012345680"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {-2.2250738585072014e-308, "-0." + std::string(307, '0') + "22250738585072014"},
    };
    // Streaming the double identifies which case failed.
    for (const auto& [value, text] : cases)
        EXPECT_EQ(format_number(value), text) << value;
}

// The nonce layout is 4 bytes of little-endian nanoseconds, 8 bytes of little-endian seconds, then
// 12 random bytes. That makes 24 bytes, which encode to 32 base64 characters.
TEST(Nonce, LaysOutNanosSecondsAndRandomBytes) {
    const std::array<std::uint8_t, 12> random = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto nonce = make_nonce(kSeconds, kNanos, random);
    EXPECT_EQ(nonce, kFixedNonce);
    auto bytes = lumecta::base64_decode(nonce);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 24u);
    std::uint64_t seconds = 0;
    // Walks bytes 11 down to 4, shifting left each time, so byte 4 ends up least significant; this
    // rebuilds the little-endian seconds field.
    for (int i = 7; i >= 0; --i)
        seconds = (seconds << 8) | static_cast<unsigned char>((*bytes)[4 + i]);
    EXPECT_EQ(seconds, kSeconds);
}

// With no input members the result is the 14 device entries plus timestamp, nonce and sign, and
// every value is a string.
TEST(MakeSignature, EmptyObjectGivesGeneratedAndDeviceMembersOnly) {
    const auto result = sign_ok("{}", device_description(), fixed_sources());
    std::set<std::string> keys;
    for (const auto& [key, value] : result.items()) {
        keys.insert(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    std::set<std::string> expected = {"timestamp", "nonce", "sign"};
    for (const auto& [key, value] : device_description())
        expected.insert(key);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(keys.size(), 17u);
    EXPECT_EQ(result["timestamp"], "1700000000");
    EXPECT_EQ(result["nonce"], kFixedNonce);
    EXPECT_EQ(result["sign"], recompute_sign(result, kTestSecret));
}

TEST(MakeSignature, SignMatchesIndependentlyComputedDigest) {
    // Computed outside this code base from the canonical string
    // "a=1&nonce=<fixed nonce>&os_type=linux&secret=test-secret&timestamp=1700000000".
    const auto result = sign_ok(R"({"a":"1"})", {{"os_type", "linux"}}, fixed_sources());
    // The secret sits between os_type and timestamp in that canonical string only because keys are
    // sorted, which shows the secret is hashed like any other member.
    EXPECT_EQ(result["sign"], "ffeb285738f4a8ccff5523354ac71c849356d6cc6080da15c5a8eb938ac955cd");
}

// Strings are kept as given and numbers become text through format_number. Booleans, arrays, null
// and nested objects are dropped, and nested keys such as "inner" are not lifted to the top level.
TEST(MakeSignature, KeepsStringsAndNumbersAndDropsOtherMembers) {
    const auto result = sign_ok(
        R"({"token":"t0k","n":2,"f":2.50,"big":1e21,"tiny":1e-7,"u":18446744073709551615,)"
        R"("neg":-7,"flag":true,"list":[1,"x"],"none":null,"obj":{"inner":"v"}})",
        {}, fixed_sources());
    EXPECT_EQ(result["token"], "t0k");
    EXPECT_EQ(result["n"], "2");
    EXPECT_EQ(result["f"], "2.5");
    EXPECT_EQ(result["big"], "1000000000000000000000");
    EXPECT_EQ(result["tiny"], "0.0000001");
    // 2^64 - 1 becomes the double 2^64, whose shortest digits are 18446744073709552.
    EXPECT_EQ(result["u"], "18446744073709552000");
    EXPECT_EQ(result["neg"], "-7");
    // Each dropped name is streamed so a failure shows which one leaked through.
    for (const char* dropped : {"flag", "list", "none", "obj", "inner"})
        EXPECT_FALSE(result.contains(dropped)) << dropped;
    EXPECT_EQ(result["sign"], recompute_sign(result, kTestSecret));
}

// An input member with the same name overrides the generated or device value in both the hash and
// the result. An input sign is replaced by the computed one.
TEST(MakeSignature, InputMembersReplaceGeneratedAndDeviceValuesInHashAndResult) {
    const auto result = sign_ok(R"({"timestamp":"1","nonce":"n","os_type":"other","sign":"forged"})",
                                device_description(), fixed_sources());
    EXPECT_EQ(result["timestamp"], "1");
    EXPECT_EQ(result["nonce"], "n");
    EXPECT_EQ(result["os_type"], "other");
    EXPECT_NE(result["sign"], "forged");
    EXPECT_EQ(result["sign"], recompute_sign(result, kTestSecret));
}

// A secret from the input, whether a string or a number, or from the device map never reaches the
// output. The real secret is hashed in its place.
TEST(MakeSignature, SecretNeverLeavesAndOutsideSecretOrSignIsNotHashed) {
    for (const std::string input : {R"({})", R"({"secret":"from-input"})", R"({"secret":5})",
                                    R"({"sign":"forged","secret":"x"})"}) {
        auto result = make_signature(input, device_description(), fixed_sources());
        ASSERT_TRUE(result.ok()) << input;
        // Searches the raw text as well as the parsed keys, so the secret cannot hide in some
        // other member's value.
        EXPECT_EQ(result->find(kTestSecret), std::string::npos) << input;
        const auto parsed = json::parse(*result);
        EXPECT_FALSE(parsed.contains("secret")) << input;
        // A receiver holding the real secret can always check the result.
        EXPECT_EQ(parsed["sign"], recompute_sign(parsed, kTestSecret)) << input;
    }
    // The device map may also carry secret and sign; both are overridden just like input members.
    auto device = device_description();
    device["secret"] = "from-device";
    device["sign"] = "from-device";
    const auto result = sign_ok("{}", device, fixed_sources());
    EXPECT_FALSE(result.contains("secret"));
    EXPECT_EQ(result["sign"], recompute_sign(result, kTestSecret));
}

// The escapes cover quotes, backslash, slash, tab, newline, control characters, DEL and non-ASCII
// text, including a surrogate pair.
TEST(MakeSignature, ResultIsCompactJsonWithEscapedStrings) {
    const std::string input =
        R"({"q":"say \"hi\"\\ / tab\t nl\n ctl\u0001 del\u007f","u":"\u00e9\u4e2d\ud83d\ude00"})";
    auto result = make_signature(input, {}, fixed_sources());
    ASSERT_TRUE(result.ok()) << result.error();
    // Members come out in key order, so the compact dump of the parsed result
    // must reproduce the text byte for byte.
    EXPECT_EQ(json::parse(*result).dump(), *result);
    // The sign must verify against the decoded values, which shows hashing uses the unescaped
    // bytes.
    const auto parsed = json::parse(*result);
    EXPECT_EQ(parsed["q"], "say \"hi\"\\ / tab\t nl\n ctl\x01 del\x7f");
    EXPECT_EQ(parsed["u"], "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(parsed["sign"], recompute_sign(parsed, kTestSecret));
}

// Each invalid byte, 0xFF and 0xFE, becomes U+FFFD (EF BF BD), so the model shows two replacement
// characters and the sign covers the repaired text.
TEST(MakeSignature, DeviceValuesThatAreNotUtf8AreRepairedBeforeHashing) {
    auto device = device_description();
    device["hw_model"] = "Vendor \xFF\xFE Model";
    auto result = make_signature("{}", device, fixed_sources());
    ASSERT_TRUE(result.ok());
    const auto parsed = json::parse(*result);  // would throw on invalid UTF-8
    EXPECT_EQ(parsed["hw_model"], "Vendor \xEF\xBF\xBD\xEF\xBF\xBD Model");
    EXPECT_EQ(parsed["sign"], recompute_sign(parsed, kTestSecret));
}

// Rejected inputs include non-objects, empty or blank text, truncated or trailing text, single
// quotes, numbers that overflow a double, and a string holding an invalid UTF-8 byte.
TEST(MakeSignature, RefusesInputThatIsNotAJsonObject) {
    const std::vector<std::string> inputs = {
        "[]", "[{\"a\":1}]", "\"text\"", "1", "null", "true", "", "   ", "{", "{\"a\":1",
        "{\"a\":1}x", "{\"a\":1}{}", "not json", "{'a':1}", "{\"a\":1e400}", "{\"a\":[-1e999]}",
        "{\"a\":\"\xFF\"}"};
    for (const auto& input : inputs) {
        auto result = make_signature(input, device_description(), fixed_sources());
        ASSERT_FALSE(result.ok()) << input;
        EXPECT_FALSE(result.error().empty());
        // Error messages must not reveal the secret either.
        EXPECT_EQ(result.error().find(kTestSecret), std::string::npos);
    }
    EXPECT_EQ(make_signature("[]", {}, fixed_sources()).error(),
              "make_signature: the input must be a JSON object");
}

// A clock before the epoch is refused, while the epoch itself gives the timestamp "0".
TEST(MakeSignature, RefusesClockBefore1970) {
    const auto before = system_clock::time_point(-seconds(1));
    auto result = make_signature("{}", {}, fixed_sources(before));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "make_signature: the system clock is set before 1970-01-01");
    // The epoch itself is a valid moment.
    EXPECT_EQ(sign_ok("{}", {}, fixed_sources(system_clock::time_point()))["timestamp"], "0");
}

// The random source's message is passed through with the "make_signature: " prefix.
TEST(MakeSignature, ReportsFailingRandomSource) {
    auto sources = fixed_sources();
    sources.fill_random = [](std::span<std::uint8_t>) -> Status { return make_error("no entropy"); };
    auto result = make_signature("{}", {}, sources);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "make_signature: no entropy");
}

// With the real clock, random source and built-in secret.
TEST(MakeSignature, SuccessiveRealSignaturesDifferAndCarryWellFormedNonce) {
    auto first = make_signature(R"({"token":"abc"})", device_description());
    auto second = make_signature(R"({"token":"abc"})", device_description());
    ASSERT_TRUE(first.ok() && second.ok());
    const auto a = json::parse(*first);
    const auto b = json::parse(*second);
    EXPECT_NE(a["nonce"], b["nonce"]);
    EXPECT_NE(a["sign"], b["sign"]);
    for (const auto& result : {a, b}) {
        const std::string nonce = result["nonce"];
        // Twenty-four bytes is a multiple of three, so the base64 text is exactly 32 characters
        // with no '=' padding.
        ASSERT_EQ(nonce.size(), 32u);
        EXPECT_EQ(nonce.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
                  std::string::npos);
        auto bytes = lumecta::base64_decode(nonce);
        ASSERT_TRUE(bytes && bytes->size() == 24u);
        std::uint64_t seconds = 0;
        for (int i = 7; i >= 0; --i)
            seconds = (seconds << 8) | static_cast<unsigned char>((*bytes)[4 + i]);
        const std::uint64_t timestamp = std::stoull(result["timestamp"].get<std::string>());
        // The nonce's seconds may be one above the timestamp, so a second boundary between the two
        // values does not fail the test.
        EXPECT_TRUE(seconds == timestamp || seconds == timestamp + 1);
        const std::string sign = result["sign"];
        // Sixty-four lowercase hex digits are the 32 bytes of a SHA-256 digest.
        EXPECT_EQ(sign.size(), 64u);
        EXPECT_EQ(sign.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // Checks the built-in secret's length without putting its value in the test.
    EXPECT_EQ(signing_secret_length(), 75u);
}

// 8 threads × 200 calls must give 1600 distinct nonces. Each thread writes only its own vector,
// and every thread is joined before any vector is read, so no lock is needed.
TEST(MakeSignature, ConcurrentSigningsAreIndependent) {
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::vector<std::vector<std::string>> nonces(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &nonces] {
            for (int i = 0; i < kEach; ++i) {
                auto result = make_signature(R"({"i":)" + std::to_string(i) + "}", device_description());
                // A failed call is skipped here; the size check afterwards reports it as a short
                // list.
                if (result.ok())
                    nonces[t].push_back(json::parse(*result)["nonce"]);
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> distinct;
    for (const auto& list : nonces) {
        EXPECT_EQ(list.size(), static_cast<std::size_t>(kEach));
        distinct.insert(list.begin(), list.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace lumecta::cmds
