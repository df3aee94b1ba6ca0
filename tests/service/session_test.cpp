/*
 * Drives the login, launch, check and logout endpoints through the fixture's real HTTP server,
 * with one user "alice" added before each test. Tests move the fixture clock to cross the rotation
 * grace, the session lifetime and the purge point, and use device ids to exercise the per-user
 * device limit of two. Others check what never reaches storage or logs, that refusals do not tell
 * users apart, that SQL metacharacters stay data, and that field length limits give fixed
 * messages.
 */
#include "service_fixture.h"

namespace lumecta::service::testing {
namespace {

using nlohmann::json;

class SessionTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        add_user("alice", "correct horse");
    }
};

TEST_F(SessionTest, LoginGivesATokenAndTheUserRecord) {
    Reply reply = post("user/login", {{"username", "alice"}, {"password", "correct horse"}, {"type", "mobile"}});
    ASSERT_EQ(reply.code(), kCodeOk) << reply.envelope.dump();
    // A token is 64 characters.
    EXPECT_EQ(reply.data()["token"].get<std::string>().size(), 64u);
    const json& user = reply.data()["user"];
    EXPECT_EQ(user["nickname"], "alice");
    ASSERT_TRUE(user["avatars"].is_array());
    ASSERT_EQ(user["avatars"].size(), 1u);
    std::string avatar = user["avatars"][0];
    // Only the path from "/avatars/" onward is requested, so the host in the returned URL does not
    // matter.
    auto res = m_client->Get(avatar.substr(avatar.find("/avatars/")).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("<svg"), std::string::npos);
}

TEST_F(SessionTest, TokensAreStoredOnlyAsHashes) {
    std::string token = login("alice", "correct horse");
    // Both the token and the password must be absent from every stored byte.
    std::string bytes = stored_text();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(token), std::string::npos);
    EXPECT_EQ(bytes.find("correct horse"), std::string::npos);
}

TEST_F(SessionTest, LogsHoldNoPasswordTokenSecretOrPicture) {
    std::string token = login("alice", "correct horse");
    post("user/login", {{"username", "alice"}, {"password", "wrong-horse"}, {"type", "mobile"}});
    Reply launched = post("user/launch", {{"token", token}, {"source", "startup"}});
    std::string renewed = launched.data().value("token", "");
    // The base64 picture and the forged-secret request add a recognition payload and a bad
    // signature to what could reach the log.
    post("sign/text", {{"token", renewed}, {"base64", "UElDVFVSRQ30UElDVFVSRQ"}});
    post_raw("user/check", sign_body({{"token", renewed}}, "forged-secret", m_now.load(), "d").dump());
    // Request text that reaches the log cannot start a line of its own.
    post_raw("user/check%0A[2026-01-01 00:00:00] forged", "{}");
    post("user/login", {{"username", "alice"}, {"password", "correct horse"}, {"type", "mobile\nforged"}});
    auto lines = logged_lines();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // Each secret is searched for in every line, including the provider app secret from the
        // fixture config.
        for (const std::string& secret : {std::string("correct horse"), std::string("wrong-horse"), token, renewed,
                                          kSecret, std::string("UElDVFVSRQ30UElDVFVSRQ"),
                                          std::string("youdao-app-secret")}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST_F(SessionTest, WrongPasswordAndUnknownUserGetTheSameRefusal) {
    Reply wrong = post("user/login", {{"username", "alice"}, {"password", "wrong"}, {"type", "mobile"}});
    Reply unknown = post("user/login", {{"username", "nobody"}, {"password", "wrong"}, {"type", "mobile"}});
    EXPECT_EQ(wrong.code(), kCodeRefused);
    EXPECT_EQ(unknown.code(), kCodeRefused);
    // The same message for both refusals keeps the reply from revealing which accounts exist.
    EXPECT_EQ(wrong.msg(), unknown.msg());
    EXPECT_FALSE(wrong.data().contains("token"));
}

TEST_F(SessionTest, SqlMetacharactersInNamesAndPasswordsAreOnlyData) {
    const std::string name = "o'brien\"; DROP TABLE users; --";
    const std::string password = "' OR '1'='1";
    add_user(name, password);
    EXPECT_FALSE(login(name, password).empty());
    Reply injected = post("user/login", {{"username", "alice' --"}, {"password", "x"}, {"type", "mobile"}});
    EXPECT_EQ(injected.code(), kCodeRefused);
    Reply or_true = post("user/login", {{"username", "alice"}, {"password", password}, {"type", "email"}});
    EXPECT_EQ(or_true.code(), kCodeRefused);
    auto users = m_store->list_users();
    ASSERT_TRUE(users.ok());
    // Exactly alice and the odd-named user remain, so no injected statement added or dropped rows.
    EXPECT_EQ(users->size(), 2u);
}

TEST_F(SessionTest, OverlongOrEmptyFieldsAreRefusedWithClearMessages) {
    struct Case {
        std::string username, password, expected;
    };
    // Each limit is crossed by one: 129 characters against 128, 1025 bytes against 1024.
    const Case cases[] = {
        {std::string(129, 'a'), "x", "The account name is too long (at most 128 characters)"},
        {"alice", std::string(1025, 'p'), "The password is too long (at most 1024 bytes)"},
        {"", "x", "Please enter your account and password"},
        {"alice", "", "Please enter your account and password"},
    };
    for (const auto& c : cases) {
        Reply reply = post("user/login", {{"username", c.username}, {"password", c.password}, {"type", "mobile"}});
        EXPECT_EQ(reply.code(), kCodeRefused);
        EXPECT_EQ(reply.msg(), c.expected);
    }
    // A very long member that still fits the body limit does not upset the service.
    Reply big = post("user/login", {{"username", std::string(60000, 'u')}, {"password", "x"}, {"type", "mobile"}});
    EXPECT_EQ(big.code(), kCodeRefused);
    // After the large request the service still logs alice in normally.
    EXPECT_FALSE(login("alice", "correct horse").empty());
}

TEST_F(SessionTest, DeviceLimitAnswersRespCode400401AndTheSameDeviceMayLogInAgain) {
    EXPECT_FALSE(login("alice", "correct horse", "dev-a").empty());
    EXPECT_FALSE(login("alice", "correct horse", "dev-b").empty());
    // The fixture's device limit is 2, so dev-c is the first device over it.
    Reply third = post("user/login", {{"username", "alice"}, {"password", "correct horse"}, {"type", "mobile"}},
                       "dev-c");
    EXPECT_EQ(third.code(), kCodeRefused);
    EXPECT_EQ(third.data().value("respCode", 0), kRespCodeDeviceLimit);
    // Logging in again on a device already counted replaces that device's session.
    std::string again = login("alice", "correct horse", "dev-a");
    EXPECT_FALSE(again.empty());
    // Logging out frees a place.
    EXPECT_EQ(post("user/logout", {{"token", again}}, "dev-a").code(), kCodeOk);
    EXPECT_FALSE(login("alice", "correct horse", "dev-c").empty());
}

TEST_F(SessionTest, LaunchRenewsAValidTokenAndRefusesItOnAnotherDevice) {
    std::string token = login("alice", "correct horse");
    Reply renewed = post("user/launch", {{"token", token}, {"source", "startup"}});
    ASSERT_EQ(renewed.code(), kCodeOk);
    std::string fresh = renewed.data().value("token", "");
    EXPECT_EQ(fresh.size(), 64u);
    EXPECT_NE(fresh, token);
    EXPECT_EQ(renewed.data()["user"]["nickname"], "alice");
    // The replaced token works for a moment, then counts as expired.
    EXPECT_EQ(post("user/check", {{"token", token}}).data()["logout"], false);
    // One second past the grace, the old token is refused and the client is told to relaunch.
    m_now += m_config.rotation_grace_seconds + 1;
    Reply old = post("user/launch", {{"token", token}, {"source", "startup"}});
    EXPECT_EQ(old.code(), kCodeSessionRefused);
    EXPECT_EQ(old.data()["relaunch"], true);
    EXPECT_EQ(post("user/launch", {{"token", fresh}, {"source", "userinfo"}}).code(), kCodeOk);
    // A token taken to another machine is void there.
    Reply stolen = post("user/launch", {{"token", fresh}, {"source", "startup"}}, "device-2");
    EXPECT_EQ(stolen.code(), kCodeSessionRefused);
    EXPECT_EQ(post("user/check", {{"token", fresh}}, "device-2").data()["logout"], true);
}

TEST_F(SessionTest, LaunchWithEmptyOrUnknownTokenHasNothingToRenew) {
    // Neither an empty token nor an unknown 64-character one has a session, so launch succeeds
    // without issuing a token.
    for (const std::string& token : {std::string(), std::string(64, 'f')}) {
        Reply reply = post("user/launch", {{"token", token}, {"source", "startup"}});
        EXPECT_EQ(reply.code(), kCodeOk);
        EXPECT_FALSE(reply.data().contains("token"));
    }
}

TEST_F(SessionTest, ExpiredTokenIsRefusedAtLaunchWithRelaunch) {
    std::string token = login("alice", "correct horse");
    // One second past the session lifetime, launch refuses with relaunch and a message.
    m_now += m_config.session_ttl_seconds + 1;
    Reply reply = post("user/launch", {{"token", token}, {"source", "startup"}});
    EXPECT_EQ(reply.code(), kCodeSessionRefused);
    EXPECT_EQ(reply.data()["relaunch"], true);
    EXPECT_FALSE(reply.msg().empty());
}

TEST_F(SessionTest, LongEndedSessionsArePurgedAtLoginAndCountAsUnknown) {
    std::string token = login("alice", "correct horse");
    // Twice the lifetime plus ten seconds is past the point where the session may be purged.
    m_now += 2 * m_config.session_ttl_seconds + 10;
    // Before any login runs the purge, the ended session is still known and refused.
    EXPECT_EQ(post("user/launch", {{"token", token}, {"source", "startup"}}).code(), kCodeSessionRefused);
    // This login on another device removes the long-ended session.
    login("alice", "correct horse", "device-9");
    Reply reply = post("user/launch", {{"token", token}, {"source", "startup"}});
    // Now the token is unknown: launch has nothing to renew, and check asks for logout.
    EXPECT_EQ(reply.code(), kCodeOk);
    EXPECT_FALSE(reply.data().contains("token"));
    EXPECT_EQ(post("user/check", {{"token", token}}).data()["logout"], true);
}

TEST_F(SessionTest, LogoutVoidsTheTokenForCheckLaunchAndRecognition) {
    std::string token = login("alice", "correct horse");
    EXPECT_EQ(post("user/check", {{"token", token}}).data()["logout"], false);
    EXPECT_EQ(post("user/logout", {{"token", token}}).code(), kCodeOk);
    EXPECT_EQ(post("user/check", {{"token", token}}).data()["logout"], true);
    EXPECT_EQ(post("user/launch", {{"token", token}, {"source", "startup"}}).code(), kCodeSessionRefused);
    Reply sign = post("sign/text", {{"token", token}, {"base64", "QUJD"}});
    EXPECT_EQ(sign.code(), kCodeRefused);
    // The recognition refusal names the session as its reason.
    EXPECT_EQ(sign.data()["reason"], "session");
    // Logging out twice is harmless; without a token there is nobody to log out.
    EXPECT_EQ(post("user/logout", {{"token", token}}).code(), kCodeOk);
    // An empty token is refused at logout, whereas check accepts it.
    EXPECT_EQ(post("user/logout", {{"token", ""}}).code(), kCodeRefused);
}

TEST_F(SessionTest, CheckWithoutTokenAsksForNoLogout) {
    Reply reply = post("user/check", {{"token", ""}});
    EXPECT_EQ(reply.code(), kCodeOk);
    EXPECT_EQ(reply.data()["logout"], false);
    // An unknown token, unlike an empty one, asks the client to log out.
    EXPECT_EQ(post("user/check", {{"token", "unknown"}}).data()["logout"], true);
}

TEST_F(SessionTest, RemovedUserLosesTheLogin) {
    std::string token = login("alice", "correct horse");
    auto removed = m_store->remove_user("alice");
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(removed.value());
    // Removing the user through the store ends the session and the login.
    EXPECT_EQ(post("user/check", {{"token", token}}).data()["logout"], true);
    EXPECT_EQ(post("user/login", {{"username", "alice"}, {"password", "correct horse"}, {"type", "mobile"}}).code(),
              kCodeRefused);
}

}  // namespace
}  // namespace lumecta::service::testing
