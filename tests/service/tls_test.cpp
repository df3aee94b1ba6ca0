/*
 * Runs the service fixture with a freshly made self-signed certificate and key, and checks that
 * the API answers over HTTPS but not over plain HTTP. adjust makes a temporary folder with a
 * random suffix, runs the openssl command-line tool to write the pair into it, and points the
 * listen settings at both files. TearDown runs the fixture's own TearDown before it removes the
 * folder.
 */
#include <cstdlib>

#include "crypto.h"
#include "service_fixture.h"

namespace lumecta::service::testing {
namespace {

// A certificate and key in the configuration switch the listener to HTTPS.
class TlsTest : public ServiceFixture {
protected:
    void adjust(ServiceConfig& config) override {
        std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lumecta-tls-" + to_hex(random_bytes(6)));
        std::filesystem::create_directories(dir);
        m_tls_dir = dir;
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                              (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() +
                              "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        config.listen.tls_certificate = (dir / "cert.pem").string();
        config.listen.tls_private_key = (dir / "key.pem").string();
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        std::filesystem::remove_all(m_tls_dir);
    }
    std::filesystem::path m_tls_dir;
};

TEST_F(TlsTest, ServesTheApiOverHttpsAndRefusesPlainHttp) {
    httplib::SSLClient tls("127.0.0.1", m_port);
    // Verification is off because the certificate is self-signed.
    tls.enable_server_certificate_verification(false);
    auto res = tls.Post("/api/user/check", sign_body({{"token", ""}}, kSecret, m_now.load(), "d").dump(),
                        "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(nlohmann::json::parse(res->body)["code"], kCodeOk);
    auto plain = m_client->Post("/api/user/check", "{}", "application/json");
    // A plain HTTP client may get no response at all, or one that is not 200; either outcome
    // passes.
    EXPECT_TRUE(!plain || plain->status != 200);
}

}  // namespace
}  // namespace lumecta::service::testing
