/*
 * Tests the request-signing rule and how the running service enforces it. canonical_string sorts
 * members by key bytes and joins them as key=value with &. compute_sign hashes that text with any
 * incoming sign and secret members dropped and secret=<service secret> joined on, and members_of
 * turns a JSON object into string members. The fixture tests post hand-built bodies to the service
 * and check that forged, stale, replayed, malformed and oversized requests each get their own
 * code, status and message, while the untouched signed body still passes. NonceCache and the
 * base64 helpers are tested directly.
 */
#include "canonical.h"
#include "crypto.h"
#include "service_fixture.h"

namespace lumecta::service::testing {
namespace {

using nlohmann::json;

// Keys compare as raw bytes and values go in as they are, so the order is plain byte order and
// nothing inside a value is escaped.
TEST(CanonicalString, SortsByKeyBytesWithPrefixFirstAndJoinsWithoutEscaping) {
    EXPECT_EQ(canonical_string({{"b", "2"}, {"a", "1"}}), "a=1&b=2");
    // Upper case sorts before lower case in byte order; a prefix sorts before its extensions.
    EXPECT_EQ(canonical_string({{"ab", "x"}, {"a", "y"}, {"B", "z"}}), "B=z&a=y&ab=x");
    // The blank, the & and the = inside the value pass through unchanged, with no percent or other
    // escaping.
    EXPECT_EQ(canonical_string({{"k", "a b&c=d"}}), "k=a b&c=d");
    // No members give the empty string, not a lone separator.
    EXPECT_EQ(canonical_string({}), "");
}

// reference_sha256_hex is a separate digest helper, so this pins both the canonical text and the
// helper to a value computed outside the code.
TEST(CanonicalString, DigestOfTheSevenByteExampleIsItsSha256) {
    // Checked with coreutils: printf 'a=1&b=2' | sha256sum
    EXPECT_EQ(reference_sha256_hex(canonical_string({{"b", "2"}, {"a", "1"}})),
              "8e85be58c1c372ac29fe7bfa80d8ddcbd04a4032c7b51c1c026d67c55b1ab23f");
}

TEST(CanonicalString, SignUsesTheServiceSecretAndLeavesOutSign) {
    // Both incoming sign and secret members are dropped before hashing, so a body cannot supply
    // its own secret. What is hashed is a=1&b=2 followed by secret=S.
    SignedMembers members = {{"b", "2"}, {"a", "1"}, {"sign", "ignored"}, {"secret", "forged"}};
    EXPECT_EQ(compute_sign(members, "S"), reference_sha256_hex("a=1&b=2&secret=S"));
}

TEST(CanonicalString, NumbersBecomeShortestPositionalText) {
    // Numbers are written without exponent notation: 1e21 prints all 22 digits and 1e-7 prints as
    // 0.0000001. 9007199254740993 cannot be held in a double, so the literal is already 2^53 =
    // 9007199254740992 before number_text sees it.
    const std::pair<double, const char*> cases[] = {
        {3, "3"}, {2.5, "2.5"}, {0.1, "0.1"}, {-7, "-7"}, {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"}, {9007199254740993.0, "9007199254740992"}};
    // Streaming the expected text names the case that failed.
    for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << text;
    // members_of writes the integer 2 as "2". A boolean member or a body that is not an object
    // makes the result not ok.
    auto members = members_of(json{{"n", 2}, {"s", "x"}});
    ASSERT_TRUE(members.ok());
    EXPECT_EQ(members->at("n"), "2");
    EXPECT_FALSE(members_of(json{{"b", true}}).ok());
    EXPECT_FALSE(members_of(json::array()).ok());
}

TEST(Base64, RoundTripsEveryLengthAndRefusesEveryOtherForm) {
    std::string bytes;
    // Lengths 0 to 69 cover every remainder modulo 3, so the no-padding, one-= and two-= forms
    // each round-trip many times.
    for (int length = 0; length < 70; ++length) {
        const auto decoded = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(decoded.has_value()) << length;
        EXPECT_EQ(*decoded, bytes) << length;
        // length * 37 + 200 wraps when cast to char, so the input holds bytes above 127 from the
        // very first one.
        bytes.push_back(static_cast<char>(length * 37 + 200));
    }
    // Two input bytes encode to three characters plus one =.
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    // Missing or misplaced padding, another alphabet, white space, stray bits
    // after the last byte, and text after the padding.
    for (const char* text : {"Zm8", "Zm8==", "Zm=8", "Zm9v YmFy", "Zm9vYmFy\n", "-_8=", "Zm9=", "Zg==Zg==", "Z", "="})
        EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

TEST(NonceCache, RefusesReplayUntilTheWindowHasPassedAndStaysBounded) {
    // A 300-second window with room for at most two remembered nonces, as the outcomes below show.
    NonceCache cache(300, 2);
    EXPECT_EQ(cache.remember("a", 1000), NonceCache::Outcome::fresh);
    // 1299 is 299 s after the first use, still inside the window, so the same nonce counts as a
    // replay.
    EXPECT_EQ(cache.remember("a", 1299), NonceCache::Outcome::replayed);
    EXPECT_EQ(cache.remember("b", 1299), NonceCache::Outcome::fresh);
    // With a and b held, the cache is at its bound of two. A new nonce is refused as full; no
    // older entry is evicted to make room.
    EXPECT_EQ(cache.remember("c", 1299), NonceCache::Outcome::full);
    // After two windows every entry is gone.
    EXPECT_EQ(cache.remember("c", 1000 + 601 + 300), NonceCache::Outcome::fresh);
    EXPECT_EQ(cache.size(), 1u);
}

class SignatureCheckTest : public ServiceFixture {};

TEST_F(SignatureCheckTest, AcceptsARequestSignedByTheRule) {
    // post signs the body itself, so this is the baseline that the hand-built and altered bodies
    // below are measured against.
    Reply reply = post("user/check", json::object());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.code(), kCodeOk) << reply.envelope.dump();
}

TEST_F(SignatureCheckTest, RefusesOneChangedByteInAnyMember) {
    // sign_body adds signature and device members such as os_name to the payload. The loop below
    // alters every member in turn, those added members included.
    json body = sign_body({{"token", ""}, {"source", "startup"}}, kSecret, m_now.load(), "device-1");
    for (const auto& [key, value] : body.items()) {
        json forged = body;
        // get<std::string> throws for a non-string value, so this also requires sign_body to write
        // every member, the time stamp included, as a string.
        std::string text = value.get<std::string>();
        // An empty value such as token has no middle byte to flip, so it becomes x. Otherwise the
        // middle byte flips between a and b, which changes the text whatever it held.
        if (text.empty()) {
            text = "x";
        } else {
            text[text.size() / 2] = text[text.size() / 2] == 'a' ? 'b' : 'a';
        }
        forged[key] = text;
        // post_raw sends the text as it is, without signing it again, so the forged value reaches
        // the service.
        Reply reply = post_raw("user/launch", forged.dump());
        EXPECT_EQ(reply.code(), kCodeBadSignature) << "member " << key;
    }
    // An added member or a dropped member breaks the signature too.
    json added = body;
    added["extra"] = "1";
    EXPECT_EQ(post_raw("user/launch", added.dump()).code(), kCodeBadSignature);
    json dropped = body;
    dropped.erase("os_name");
    EXPECT_EQ(post_raw("user/launch", dropped.dump()).code(), kCodeBadSignature);
    // The untouched body still passes, so the refusals above were the forgeries.
    EXPECT_EQ(post_raw("user/launch", body.dump()).code(), kCodeOk);
}

TEST_F(SignatureCheckTest, RefusesASignatureMadeWithAnotherSecret) {
    std::string other = kSecret;
    // Changing the first character gives a different secret of the same length.
    other[0] = 'X';
    Reply reply = post_raw("user/check", sign_body(json::object(), other, m_now.load(), "d").dump());
    EXPECT_EQ(reply.code(), kCodeBadSignature);
    EXPECT_EQ(reply.msg(), "request signature does not match");
}

TEST_F(SignatureCheckTest, RefusesStaleFutureAndReplayedRequestsWithDistinctMessages) {
    // 301 s in either direction is just outside the 300 s window. Both cases must give the same
    // message, and that message names the timestamp.
    std::string stale =
        post_raw("user/check", sign_body(json::object(), kSecret, m_now.load() - 301, "d").dump()).msg();
    std::string future =
        post_raw("user/check", sign_body(json::object(), kSecret, m_now.load() + 301, "d").dump()).msg();
    EXPECT_NE(stale.find("timestamp"), std::string::npos) << stale;
    EXPECT_EQ(stale, future);
    // The edge of the window is still accepted.
    EXPECT_EQ(post_raw("user/check", sign_body(json::object(), kSecret, m_now.load() - 300, "d").dump()).code(),
              kCodeOk);

    // A fresh nonce is accepted once. Sending the identical text again must be refused as a
    // replay, with a message distinct from the timestamp one.
    std::string body = sign_body(json::object(), kSecret, m_now.load(), "d").dump();
    EXPECT_EQ(post_raw("user/check", body).code(), kCodeOk);
    Reply replayed = post_raw("user/check", body);
    EXPECT_EQ(replayed.code(), kCodeBadSignature);
    EXPECT_NE(replayed.msg(), stale);
    EXPECT_NE(replayed.msg().find("replay"), std::string::npos) << replayed.msg();
    // Still refused after some minutes, as long as the time stamp itself is acceptable.
    m_now += 299;
    EXPECT_EQ(post_raw("user/check", body).code(), kCodeBadSignature);
}

TEST_F(SignatureCheckTest, ForgedRequestsDoNotUseUpTheirNonce) {
    // The sign check must come before the nonce is remembered. The body with an all-zero sign
    // fails, and the genuine body with the same nonce then still succeeds.
    json body = sign_body(json::object(), kSecret, m_now.load(), "d");
    json forged = body;
    forged["sign"] = std::string(64, '0');
    EXPECT_EQ(post_raw("user/check", forged.dump()).code(), kCodeBadSignature);
    EXPECT_EQ(post_raw("user/check", body.dump()).code(), kCodeOk);
}

TEST_F(SignatureCheckTest, RefusesBodiesMissingSignatureFieldsOrHoldingOtherValues) {
    json body = sign_body(json::object(), kSecret, m_now.load(), "d");
    // Removing any one of the three signature members is refused.
    for (const char* key : {"sign", "timestamp", "nonce"}) {
        json missing = body;
        missing.erase(key);
        EXPECT_EQ(post_raw("user/check", missing.dump()).code(), kCodeBadSignature) << key;
    }
    json with_bool = body;
    // true is neither a string nor a number. The refusal message names the kinds that are allowed.
    with_bool["flag"] = true;
    Reply reply = post_raw("user/check", with_bool.dump());
    EXPECT_EQ(reply.code(), kCodeBadSignature);
    EXPECT_NE(reply.msg().find("strings or numbers"), std::string::npos);
}

TEST_F(SignatureCheckTest, RefusesBodiesThatAreNotJsonObjectsWithAClearMessage) {
    // Empty text counts as invalid JSON. Valid JSON that is an array or a string gets its own
    // message, and both kinds are answered with 400 and kCodeRefused.
    const std::pair<const char*, const char*> cases[] = {
        {"not json", "request body is not valid JSON"},
        {"", "request body is not valid JSON"},
        {"[1,2]", "request body must be a JSON object"},
        {"\"text\"", "request body must be a JSON object"},
    };
    for (const auto& [body, msg] : cases) {
        Reply reply = post_raw("user/login", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.code(), kCodeRefused) << body;
        EXPECT_EQ(reply.msg(), msg) << body;
    }
}

TEST_F(SignatureCheckTest, RefusesOversizedBodiesAndKeepsServing) {
    // The filler alone is 10 bytes over the configured limit. The service answers 413, and the
    // normal request that follows must still succeed.
    std::string huge = "{\"a\":\"" + std::string(m_config.max_body_bytes + 10, 'x') + "\"}";
    Reply reply = post_raw("user/login", huge);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.code(), kCodeRefused);
    EXPECT_NE(reply.msg().find("too large"), std::string::npos) << reply.msg();
    EXPECT_EQ(post("user/check", json::object()).code(), kCodeOk);
}

TEST_F(SignatureCheckTest, UnknownPathsGetAnEnvelopeWith404) {
    Reply reply = post("user/delete", json::object());
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.code(), kCodeRefused);
    // A GET on a path that POST serves is also answered with 404.
    auto res = m_client->Get("/api/user/check");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

}  // namespace
}  // namespace lumecta::service::testing
