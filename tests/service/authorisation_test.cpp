/*
 * Drives the signing service through ServiceFixture's post and login helpers against a fixture
 * clock, m_now, that tests move forward to expire limits and batches. The tests cover three
 * endpoints: sign/text, sign/table and sign/latex. Each must answer with the engine name, the
 * provider address and ready-made signature material for the client to send, or refuse with a
 * reason of "login", "invalid", "limited" or "batch". Subclasses override adjust to switch the
 * text engine or allow anonymous callers before the fixture starts. Expected signatures are
 * rebuilt in the test from the fixture's configured key values, so they are checked independently
 * of the service code.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "crypto.h"
#include "provider_signing.h"
#include "service_fixture.h"

namespace lumecta::service::testing {
namespace {

using nlohmann::json;

// The abbreviated picture of a 30-character Base64 text, as the client sends it.
const std::string kAbbreviated = "abcdefghij30KLMNOPQRST";

// Every test starts with users alice and bob registered and alice logged in on the default device.
class AuthorisationTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        add_user("alice", "pw-alice");
        add_user("bob", "pw-bob");
        m_token = login("alice", "pw-alice");
    }
    std::string new_batch_id() {
        std::string id = random_uuid();
        return id;
    }
    // Splits the part after the first '?' on '&' and url_decodes each value. If there is no '?',
    // npos + 1 wraps to 0 and the whole string is parsed. A pair with no '=' becomes both key and
    // value by the same wrap. A later duplicate key overwrites an earlier one.
    std::map<std::string, std::string> query_of(const std::string& url) {
        std::map<std::string, std::string> query;
        std::string rest = url.substr(url.find('?') + 1);
        std::size_t start = 0;
        while (start <= rest.size()) {
            std::size_t end = rest.find('&', start);
            std::string pair = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
            std::size_t eq = pair.find('=');
            query[pair.substr(0, eq)] = url_decode(pair.substr(eq + 1));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return query;
    }
    std::string m_token;
};

// Youdao's v3 sign expects the first ten characters, the length and the last ten characters of the
// input. The client already sends that form, so the hash is taken over kAbbreviated exactly as
// sent. The salt's 36 characters match a hyphenated UUID string.
TEST_F(AuthorisationTest, YoudaoTextAnswerCarriesAV3SignOverTheAbbreviatedPicture) {
    Reply reply = post("sign/text", {{"token", m_token}, {"base64", kAbbreviated}});
    ASSERT_EQ(reply.code(), kCodeOk) << reply.envelope.dump();
    const json& data = reply.data();
    EXPECT_EQ(data["engine"], "youdao");
    EXPECT_EQ(data["url"], m_config.providers.youdao.url);
    const json& params = data["params"];
    EXPECT_EQ(params["appKey"], "youdao-app-key");
    EXPECT_EQ(params["signType"], "v3");
    EXPECT_EQ(params["curtime"], std::to_string(m_now.load()));
    EXPECT_EQ(params["salt"].get<std::string>().size(), 36u);
    for (const char* key : {"appKey", "salt", "curtime", "signType", "sign"}) EXPECT_TRUE(params[key].is_string()) << key;
    std::string expected = reference_sha256_hex("youdao-app-key" + kAbbreviated + params["salt"].get<std::string>() +
                                                params["curtime"].get<std::string>() + "youdao-app-secret");
    EXPECT_EQ(params["sign"], expected);
    // The app secret only goes into the hash; it must not appear in params or anywhere in the
    // reply.
    EXPECT_FALSE(params.contains("appSecret"));
    EXPECT_EQ(reply.envelope.dump().find("youdao-app-secret"), std::string::npos);
}

// The base fixture leaves anonymous recognition off, so an empty token is refused with reason
// "login".
TEST_F(AuthorisationTest, RefusesWithoutLoginUnlessAnonymousRecognitionIsOn) {
    Reply reply = post("sign/text", {{"token", ""}, {"base64", kAbbreviated}});
    EXPECT_EQ(reply.code(), kCodeRefused);
    EXPECT_EQ(reply.data()["reason"], "login");
    EXPECT_FALSE(reply.msg().empty());
}

// The three inputs are empty, 65 characters long, and containing characters outside Base64. All
// must be refused as "invalid".
TEST_F(AuthorisationTest, RefusesMissingOrUnabbreviatedPictures) {
    for (const std::string& image : {std::string(), std::string(65, 'A'), std::string("abc<script>")}) {
        Reply reply = post("sign/text", {{"token", m_token}, {"base64", image}});
        EXPECT_EQ(reply.code(), kCodeRefused) << image;
        EXPECT_EQ(reply.data()["reason"], "invalid");
    }
}

// The limit is counted per caller. Bob on another device still passes after alice is limited.
// Moving the clock 61 seconds frees alice again.
TEST_F(AuthorisationTest, RateLimitRefusesWithReasonLimitedAndRecoversAfterAMinute) {
    for (int i = 0; i < m_config.recognitions_per_minute; ++i)
        ASSERT_EQ(post("sign/text", {{"token", m_token}, {"base64", kAbbreviated}}).code(), kCodeOk) << i;
    Reply limited = post("sign/text", {{"token", m_token}, {"base64", kAbbreviated}});
    EXPECT_EQ(limited.code(), kCodeRefused);
    EXPECT_EQ(limited.data()["reason"], "limited");
    // Another user is not affected.
    std::string bob = login("bob", "pw-bob", "device-b");
    EXPECT_EQ(post("sign/text", {{"token", bob}, {"base64", kAbbreviated}}, "device-b").code(), kCodeOk);
    m_now += 61;
    EXPECT_EQ(post("sign/text", {{"token", m_token}, {"base64", kAbbreviated}}).code(), kCodeOk);
}

// A batch of 2 is shared across endpoints: one text and one latex request use it up. Bob is
// refused for a batch he does not own even before it is used. batchCount is accepted here as a
// JSON number.
TEST_F(AuthorisationTest, BatchAllowsExactlyItsCountForItsOwnerOnly) {
    std::string batch = new_batch_id();
    Reply created = post("sign/batch/new", {{"token", m_token}, {"batchId", batch}, {"batchCount", 2}, {"batchNonce", "o1234abcd"}});
    ASSERT_EQ(created.code(), kCodeOk) << created.envelope.dump();
    EXPECT_TRUE(created.data().is_object());
    std::string bob = login("bob", "pw-bob", "device-b");
    Reply foreign = post("sign/text", {{"token", bob}, {"base64", kAbbreviated}, {"batchId", batch}}, "device-b");
    EXPECT_EQ(foreign.code(), kCodeRefused);
    EXPECT_EQ(foreign.data()["reason"], "batch");
    EXPECT_EQ(post("sign/text", {{"token", m_token}, {"base64", kAbbreviated}, {"batchId", batch}}).code(), kCodeOk);
    EXPECT_EQ(post("sign/latex", {{"token", m_token}, {"digestBase64", "SHA-256=" + base64_encode(sha256_raw("x"))},
                                  {"batchId", batch}})
                  .code(),
              kCodeOk);
    Reply used_up = post("sign/text", {{"token", m_token}, {"base64", kAbbreviated}, {"batchId", batch}});
    EXPECT_EQ(used_up.code(), kCodeRefused);
    EXPECT_EQ(used_up.data()["reason"], "batch");
    EXPECT_EQ(used_up.msg(), "The batch has no recognitions left");
}

// All 20 batched requests happen at the same clock instant. Unbatched requests would be refused
// after recognitions_per_minute (see the test above).
TEST_F(AuthorisationTest, BatchPicturesDoNotCountTowardsTheRateLimit) {
    std::string batch = new_batch_id();
    ASSERT_EQ(post("sign/batch/new", {{"token", m_token}, {"batchId", batch}, {"batchCount", "20"}}).code(), kCodeOk);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(post("sign/text", {{"token", m_token}, {"base64", kAbbreviated}, {"batchId", batch}}).code(), kCodeOk);
}

TEST_F(AuthorisationTest, RefusesMalformedDuplicateUnknownAndExpiredBatches) {
    std::string batch = new_batch_id();
    struct Case {
        json fields;
        const char* why;
    };
    // Every case must be refused with reason "batch". The ids must be lower-case UUIDs, and counts
    // must be whole and not too large. The nonce cases are nine and eight characters long; only
    // refusal is asserted.
    const Case bad[] = {
        {{{"batchId", "not-a-uuid"}, {"batchCount", "1"}}, "id"},
        {{{"batchId", "AAAAAAAA-AAAA-1AAA-8AAA-AAAAAAAAAAAA"}, {"batchCount", "1"}}, "upper-case id"},
        {{{"batchId", batch}, {"batchCount", "0"}}, "count 0"},
        {{{"batchId", batch}, {"batchCount", "1.5"}}, "fraction"},
        {{{"batchId", batch}, {"batchCount", "100000"}}, "too many"},
        {{{"batchId", batch}, {"batchCount", "3"}, {"batchNonce", "A12345678"}}, "nonce"},
        {{{"batchId", batch}, {"batchCount", "3"}, {"batchNonce", "a1234567"}}, "short nonce"},
    };
    for (const auto& c : bad) {
        json fields = c.fields;
        fields["token"] = m_token;
        Reply reply = post("sign/batch/new", fields);
        EXPECT_EQ(reply.code(), kCodeRefused) << c.why;
        EXPECT_EQ(reply.data()["reason"], "batch") << c.why;
    }
    // Only after the failed attempts is the id registered, which shows that none of them reserved
    // it. A second registration of the same id is refused.
    ASSERT_EQ(post("sign/batch/new", {{"token", m_token}, {"batchId", batch}, {"batchCount", "3"}}).code(), kCodeOk);
    EXPECT_EQ(post("sign/batch/new", {{"token", m_token}, {"batchId", batch}, {"batchCount", "3"}}).msg(),
              "This batch already exists");
    // A well-formed id that was never registered is refused with reason "batch".
    EXPECT_EQ(post("sign/text", {{"token", m_token}, {"base64", kAbbreviated}, {"batchId", new_batch_id()}}).data()["reason"],
              "batch");
    m_now += m_config.batch_ttl_seconds + 1;
    // Logs in again after the clock jump, then expects the expired-batch message rather than a
    // login refusal.
    m_token = login("alice", "pw-alice");
    EXPECT_EQ(post("sign/text", {{"token", m_token}, {"base64", kAbbreviated}, {"batchId", batch}}).msg(),
              "The batch is unknown or has expired");
}

TEST_F(AuthorisationTest, TableAnswerSignsTheStringToSignWithTheTc3Chain) {
    std::string ymd = utc_ymd(m_now.load());
    // The string to sign has four lines: algorithm, timestamp, scope ("date/ocr/tc3_request") and
    // the hash of the canonical request.
    std::string string_to_sign = "TC3-HMAC-SHA256\n" + std::to_string(m_now.load()) + "\n" + ymd +
                                 "/ocr/tc3_request\n" + sha256_hex("canonical request");
    Reply reply = post("sign/table", {{"token", m_token}, {"ymd", ymd}, {"strToSign", string_to_sign}});
    ASSERT_EQ(reply.code(), kCodeOk) << reply.envelope.dump();
    EXPECT_EQ(reply.data()["engine"], "tencent");
    EXPECT_EQ(reply.data()["url"], m_config.providers.tencent.url);
    // The chain written out step by step, independent of tc3_signature.
    std::string k_date = hmac_sha256_raw("TC3tencent-key", ymd);
    std::string k_service = hmac_sha256_raw(k_date, "ocr");
    std::string k_signing = hmac_sha256_raw(k_service, "tc3_request");
    EXPECT_EQ(reply.data()["params"]["signature"], hmac_sha256_hex(k_signing, string_to_sign));
}

TEST_F(AuthorisationTest, TableRefusesStringsToSignOfAnotherFormServiceOrDate) {
    const std::int64_t now = m_now.load();
    const std::string ymd = utc_ymd(now);
    const std::string hash = sha256_hex("x");
    auto sts = [&](const std::string& date, const std::string& service, std::int64_t stamp) {
        return "TC3-HMAC-SHA256\n" + std::to_string(stamp) + "\n" + date + "/" + service + "/tc3_request\n" + hash;
    };
    // Each case must be refused as "invalid": the wrong line count, a service other than ocr, a
    // ymd that differs from the scope date, a date three days back, and a timestamp three days
    // ahead.
    const std::pair<json, const char*> cases[] = {
        {{{"ymd", ymd}, {"strToSign", "hello"}}, "not four lines"},
        {{{"ymd", ymd}, {"strToSign", sts(ymd, "cvm", now)}}, "other service"},
        {{{"ymd", utc_ymd(now - 86400)}, {"strToSign", sts(ymd, "ocr", now)}}, "ymd differs from scope"},
        {{{"ymd", utc_ymd(now - 3 * 86400)}, {"strToSign", sts(utc_ymd(now - 3 * 86400), "ocr", now - 3 * 86400)}},
         "old date"},
        {{{"ymd", ymd}, {"strToSign", sts(ymd, "ocr", now + 3 * 86400)}}, "far time stamp"},
    };
    for (const auto& [fields, why] : cases) {
        json body = fields;
        body["token"] = m_token;
        Reply reply = post("sign/table", body);
        EXPECT_EQ(reply.code(), kCodeRefused) << why;
        EXPECT_EQ(reply.data()["reason"], "invalid") << why;
    }
}


TEST_F(AuthorisationTest, LatexAnswerIsTheCompleteIflytekHeaderSet) {
    // The digest is "SHA-256=" followed by the Base64 of the raw hash of the request body.
    std::string digest = "SHA-256=" + base64_encode(sha256_raw(R"({"common":{}})"));
    Reply reply = post("sign/latex", {{"token", m_token}, {"digestBase64", digest}});
    ASSERT_EQ(reply.code(), kCodeOk) << reply.envelope.dump();
    EXPECT_EQ(reply.data()["engine"], "xunfei");
    // Host and request line come from the configured address. The expected Authorization is
    // rebuilt by python_authorization from the same six values.
    EXPECT_EQ(reply.data()["url"], "http://127.0.0.1:1/v2/itr");
    const json& headers = reply.data()["headers"];
    EXPECT_EQ(headers["Content-Type"], "application/json");
    EXPECT_EQ(headers["Accept"], "application/json,version=1.0");
    EXPECT_EQ(headers["Host"], "127.0.0.1:1");
    EXPECT_EQ(headers["Date"], rfc1123_date(m_now.load()));
    EXPECT_EQ(headers["Digest"], digest);
    json values = {{"api_key", "xf-formula-key"}, {"api_secret", "xf-formula-secret"}, {"host", "127.0.0.1:1"},
                   {"date", headers["Date"]},     {"request_line", "POST /v2/itr HTTP/1.1"}, {"digest", digest}};
    EXPECT_EQ(headers["Authorization"], python_authorization(values));
}

TEST_F(AuthorisationTest, LatexRefusesDigestsNotOfTheSha256Form) {
    // The four digests must all be refused as "invalid": empty, too short, an MD5 prefix, and 44
    // characters (the Base64 length of 32 bytes) that are not Base64.
    for (const std::string& digest : {std::string(), std::string("SHA-256=abc"),
                                     "MD5=" + base64_encode(sha256_raw("x")), "SHA-256=" + std::string(44, '*')}) {
        Reply reply = post("sign/latex", {{"token", m_token}, {"digestBase64", digest}});
        EXPECT_EQ(reply.code(), kCodeRefused) << digest;
        EXPECT_EQ(reply.data()["reason"], "invalid");
    }
}

// Routes every text request to the xunfei engine.
class XunfeiTextTest : public AuthorisationTest {
    void adjust(ServiceConfig& config) override { config.engines["text"] = {{"xunfei", 1}}; }
};

TEST_F(XunfeiTextTest, AnswerCarriesTheSignedAddressAndTheBodyWithAnEmptyImageSlot) {
    Reply reply = post("sign/text", {{"token", m_token}, {"base64", kAbbreviated}});
    ASSERT_EQ(reply.code(), kCodeOk) << reply.envelope.dump();
    EXPECT_EQ(reply.data()["engine"], "xunfei");
    const json& params = reply.data()["params"];
    EXPECT_EQ(params["header"]["app_id"], "1a2b3c4d");
    // The image slot is left empty in the body template.
    EXPECT_EQ(params["payload"]["image"]["image"], "");
    std::string url = reply.data()["url"];
    // rfind with position 0 is a prefix check: the address must begin with the configured address
    // followed by '?'.
    EXPECT_EQ(url.rfind(m_config.providers.xunfei_text.url + "?", 0), 0u);
    auto query = query_of(url);
    EXPECT_EQ(query["host"], "127.0.0.1:1");
    EXPECT_EQ(query["date"], rfc1123_date(m_now.load()));
    // The authorization query value is Base64 of the header string. It is decoded before being
    // compared with python_authorization's result, which has no digest field.
    auto authorization = base64_decode(query["authorization"]);
    ASSERT_TRUE(authorization.has_value());
    json values = {{"api_key", "xf-text-key"}, {"api_secret", "xf-text-secret"}, {"host", "127.0.0.1:1"},
                   {"date", query["date"]},    {"request_line", "POST /v1/private/sf8e6aca1 HTTP/1.1"}};
    EXPECT_EQ(*authorization, python_authorization(values));
}

// Routes text to baidu and lets callers without a token recognise text.
class BaiduTextTest : public AuthorisationTest {
    void adjust(ServiceConfig& config) override {
        config.engines["text"] = {{"baidu", 1}};
        config.allow_anonymous_recognition = true;
    }
};

TEST_F(BaiduTextTest, AnswerCarriesTheAccessTokenInTheAddressAndAJsonRecord) {
    Reply reply = post("sign/text", {{"token", m_token}, {"base64", kAbbreviated}});
    ASSERT_EQ(reply.code(), kCodeOk) << reply.envelope.dump();
    EXPECT_EQ(reply.data()["engine"], "baidu");
    EXPECT_TRUE(reply.data()["params"].is_object());
    // The token contains '+', '/' and '=', and must come back intact through query_of's
    // url_decode.
    EXPECT_EQ(query_of(reply.data()["url"])["access_token"], "baidu-token+/=");
}

// With no token, callers are limited by device: "anon-1" is limited while "anon-2" still passes.
TEST_F(BaiduTextTest, AnonymousCallersAreIdentifiedByDeviceAndRateLimited) {
    for (int i = 0; i < m_config.recognitions_per_minute; ++i)
        ASSERT_EQ(post("sign/text", {{"token", ""}, {"base64", kAbbreviated}}, "anon-1").code(), kCodeOk);
    EXPECT_EQ(post("sign/text", {{"token", ""}, {"base64", kAbbreviated}}, "anon-1").data()["reason"], "limited");
    EXPECT_EQ(post("sign/text", {{"token", ""}, {"base64", kAbbreviated}}, "anon-2").code(), kCodeOk);
}

}  // namespace
}  // namespace lumecta::service::testing
