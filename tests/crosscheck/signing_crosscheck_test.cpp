/*
 * Checks that bodies signed by the client's make_signature are judged by the service's
 * check_signed_body as the deployment expects. Fresh bodies pass, and a pinned stale timestamp
 * fails. A one-byte change to any member fails, as does an added member or a replay. Both sides
 * read the secret from the same deployment file, and each case gets its own NonceCache except in
 * the replay test.
 */
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canonical.h"
#include "cmds/signing.h"

using nlohmann::json;

namespace {

// The service is configured with the deployment's secret; so is the client build.
std::string deployment_secret() {
    std::ifstream in(LUMECTA_DEPLOYMENT_FILE);
    // Throws if the file cannot be read as JSON or has no signing_secret string, which fails the
    // test at once instead of checking with a wrong key.
    return json::parse(in).at("signing_secret").get<std::string>();
}

const std::map<std::string, std::string> kDevice = {
    {"hw_model", "PC"}, {"os_name", "Debian GNU/Linux 12 (bookworm)"}, {"os_type", "linux"},
    {"os_arch", "x86_64"}, {"os_version", "12 (6.1.0)"}, {"kernel_version", "6.1.0"},
    {"cpu_id", "GenuineIntel"}, {"cpu_name", "Total CPU"}, {"cpu_brand", "Intel(R) Core(TM) i7"},
    {"cpu_cores", "4"}, {"mac_address", "525400abcdef"}, {"device_id", "0123456789abcdef"},
    {"app_id", "6f1c2a5e-0000-11ef-8000-525400abcdef"}, {"app_version", "0.3.1"},
};

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Signs the input's JSON text with the fixed device description and parses the resulting body;
// when signing fails, its error text goes into the test output.
json sign(const json& input) {
    auto body = lumecta::cmds::make_signature(input.dump(), kDevice);
    EXPECT_TRUE(body) << (body ? "" : body.error());
    return json::parse(*body);
}

}  // namespace

TEST(SigningCrossCheck, the_service_accepts_what_the_client_signs) {
    const json inputs[] = {
        json::object(),
        json{{"token", "abc"}, {"batchCount", 3}, {"ratio", 2.5}, {"skip", true}, {"list", {1, 2}}},
        json{{"q", "短文本 ünïcode"}, {"big", 1e21}, {"tiny", 1e-7}, {"timestamp", "1"}},
    };
    for (const auto& input : inputs) {
        json body = sign(input);
        // A fresh cache for each input, so no body can be refused over a nonce recorded while
        // checking another input.
        lumecta::service::NonceCache nonces(300, 1000);
        // The last input pins `timestamp` to 1, which the service must refuse as stale;
        // every other body is accepted.
        auto check = lumecta::service::check_signed_body(body, deployment_secret(), now_seconds(), 300, nonces);
        if (input.contains("timestamp"))
            EXPECT_FALSE(check.accepted) << input;
        else
            EXPECT_TRUE(check.accepted) << input << ": " << check.message;
    }
}

TEST(SigningCrossCheck, one_changed_byte_in_any_member_is_refused) {
    const json body = sign(json{{"token", "abc"}, {"image", "aGVsbG8="}});
    for (const auto& [key, value] : body.items()) {
        json forged = body;
        std::string text = value.get<std::string>();
        // Turns a last 'a' into 'b' and any other last character into 'a', so each forged body
        // differs from the signed one by exactly one byte in one member.
        text.back() = text.back() == 'a' ? 'b' : 'a';
        forged[key] = text;
        lumecta::service::NonceCache nonces(300, 1000);
        auto check = lumecta::service::check_signed_body(forged, deployment_secret(), now_seconds(), 300, nonces);
        EXPECT_FALSE(check.accepted) << "member " << key;
    }
    json added = body;
    // A member that the sign never covered must also make the body refused.
    added["extra"] = "x";
    lumecta::service::NonceCache nonces(300, 1000);
    EXPECT_FALSE(lumecta::service::check_signed_body(added, deployment_secret(), now_seconds(), 300, nonces).accepted);
}

TEST(SigningCrossCheck, the_same_signed_body_is_accepted_once) {
    const json body = sign(json{{"token", "abc"}});
    lumecta::service::NonceCache nonces(300, 1000);
    EXPECT_TRUE(lumecta::service::check_signed_body(body, deployment_secret(), now_seconds(), 300, nonces).accepted);
    // The second check shares the cache with the first, and the test expects that alone to refuse
    // the identical body.
    EXPECT_FALSE(lumecta::service::check_signed_body(body, deployment_secret(), now_seconds(), 300, nonces).accepted);
}
