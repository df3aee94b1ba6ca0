// The local server following the settings: it serves only while offline mode and the
// server switch are both on, moves with the address and port, reports a port it cannot
// bind without stopping anything else, and makes the token only for a server that
// other computers may reach.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "unit/support/temp_folder.h"
#include "utils/local_server/access_token.h"
#include "utils/local_server/server_controller.h"

namespace lumecta::local_server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A port nothing listens on right now.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class ServerControllerTest : public ::testing::Test {
protected:
    ServerControllerTest()
        : m_controller({.config_dir = m_folder.path(),
                        .recognise = [](std::string_view, std::string_view) -> Result<std::string> {
                            return std::string(R"({"lines":[],"size":[4,4]})");
                        },
                        .on_status =
                            [this](const json& status) {
                                std::lock_guard lock(m_mutex);
                                m_statuses.push_back(status);
                                m_changed.notify_all();
                            },
                        .log = {},
                        .server = {}}) {}

    // Waits for a status in `state` after the ones already seen.
    json next_status(const std::string& state) {
        std::unique_lock lock(m_mutex);
        const bool seen = m_changed.wait_for(lock, 10s, [&] {
            for (std::size_t i = m_read; i < m_statuses.size(); ++i)
                if (m_statuses[i]["state"] == state) {
                    m_read = i + 1;
                    return true;
                }
            return false;
        });
        return seen ? m_statuses[m_read - 1] : json();
    }

    static bool answers(int port) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(2, 0);
        auto res = client.Get("/api/health");
        return res && res->status == 200;
    }

    void settings(bool offline, bool serve, const json& address, const json& port) {
        m_controller.setting_changed("should_offline", offline);
        m_controller.setting_changed("should_serve_local", serve);
        m_controller.setting_changed("serve_local_addr", address);
        m_controller.setting_changed("serve_local_port", port);
    }

    test::TempFolder m_folder;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<json> m_statuses;
    std::size_t m_read = 0;
    ServerController m_controller;
};

TEST_F(ServerControllerTest, serves_while_offline_and_the_switch_are_on_and_moves_with_the_port) {
    const int first = free_port();
    settings(false, true, "127.0.0.1", first);
    settings(true, true, "127.0.0.1", first);
    json running = next_status("running");
    ASSERT_FALSE(running.is_null());
    EXPECT_EQ(running["port"], first);
    EXPECT_EQ(running["url"], "http://127.0.0.1:" + std::to_string(first));
    EXPECT_EQ(running["loopback"], true);
    EXPECT_EQ(m_controller.status(), running);
    EXPECT_TRUE(answers(first));

    const int second = free_port();
    m_controller.setting_changed("serve_local_port", second);
    running = next_status("running");
    ASSERT_FALSE(running.is_null());
    EXPECT_EQ(running["port"], second);
    EXPECT_TRUE(answers(second));
    EXPECT_FALSE(answers(first)) << "the old port is closed when the server moves";

    // Turning offline mode off turns the server off.
    m_controller.setting_changed("should_offline", false);
    ASSERT_FALSE(next_status("off").is_null());
    EXPECT_FALSE(answers(second));
    EXPECT_FALSE(std::filesystem::exists(m_folder / kTokenFileName)) << "no token for a loopback server";
}

TEST_F(ServerControllerTest, a_port_in_use_is_reported_and_a_change_tries_again) {
    httplib::Server holder;
    const int taken = holder.bind_to_any_port("127.0.0.1");
    settings(true, true, "127.0.0.1", taken);
    json failed = next_status("failed");
    ASSERT_FALSE(failed.is_null());
    EXPECT_NE(failed["error"].get<std::string>().find("cannot listen on 127.0.0.1:" + std::to_string(taken)),
              std::string::npos)
        << failed.dump();
    EXPECT_EQ(failed["port"], taken);

    const int free = free_port();
    m_controller.setting_changed("serve_local_port", free);
    ASSERT_FALSE(next_status("running").is_null());
    EXPECT_TRUE(answers(free));
}

TEST_F(ServerControllerTest, an_address_that_is_not_an_ip_address_is_reported) {
    settings(true, true, "my-computer", 8888);
    json failed = next_status("failed");
    ASSERT_FALSE(failed.is_null());
    EXPECT_EQ(failed["address"], "my-computer");
    EXPECT_NE(failed["error"].get<std::string>().find("is not an IP address"), std::string::npos);
}

TEST_F(ServerControllerTest, a_server_for_other_computers_makes_the_token_and_asks_for_it) {
    const int port = free_port();
    settings(true, true, "0.0.0.0", port);
    json running = next_status("running");
    ASSERT_FALSE(running.is_null());
    EXPECT_EQ(running["loopback"], false);
    EXPECT_EQ(running["url"], "http://127.0.0.1:" + std::to_string(port));
    auto token = m_controller.token();
    ASSERT_TRUE(token);
    EXPECT_EQ(*load_or_create_token(m_folder.path()), *token);

    httplib::Client client("127.0.0.1", port);
    auto refused = client.Post("/api/ocr", R"({"image":"iVBORw0KGgo="})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto served = client.Post("/api/ocr", {{"Authorization", "Bearer " + *token}}, R"({"image":"iVBORw0KGgo="})",
                              "application/json");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200) << served->body;
}

TEST_F(ServerControllerTest, shutting_down_stops_the_server) {
    const int port = free_port();
    settings(true, true, nullptr, port);
    ASSERT_FALSE(next_status("running").is_null());
    m_controller.shutdown();
    EXPECT_FALSE(answers(port));
    // Later changes are taken without starting anything.
    m_controller.setting_changed("serve_local_port", free_port());
}

}  // namespace
}  // namespace lumecta::local_server
