#include "service_fixture.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "crypto.h"

namespace lumecta::service::testing {

std::string reference_sha256_hex(const std::string& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

nlohmann::json sign_body(const nlohmann::json& fields, const std::string& secret, std::int64_t timestamp,
                         const std::string& device_id) {
    std::string nonce = client_nonce(timestamp);
    std::vector<std::pair<std::string, std::string>> entries = {
        {"secret", secret},        {"timestamp", std::to_string(timestamp)},
        {"nonce", nonce},          {"device_id", device_id},
        {"app_id", "test-app"},    {"app_version", "0.3.1"},
        {"os_name", "Debian"},     {"cpu_cores", "2"}};
    for (const auto& [key, value] : fields.items()) {
        std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
        if (it != entries.end()) {
            it->second = text;
        } else {
            entries.emplace_back(key, text);
        }
    }
    std::sort(entries.begin(), entries.end());
    std::string canonical;
    for (const auto& [key, value] : entries) {
        if (!canonical.empty()) canonical += '&';
        canonical += key + "=" + value;
    }
    nlohmann::json body = nlohmann::json::object();
    for (const auto& [key, value] : entries) {
        if (key != "secret") body[key] = value;
    }
    body["sign"] = reference_sha256_hex(canonical);
    return body;
}

std::string python_authorization(const nlohmann::json& values) {
    std::filesystem::path script = std::filesystem::path(LUMECTA_SERVICE_TEST_DIR) / "xunfei_reference.py";
    std::filesystem::path input =
        std::filesystem::temp_directory_path() / ("xunfei-vector-" + to_hex(random_bytes(6)) + ".json");
    {
        std::ofstream file(input);
        file << values.dump();
    }
    std::string output;
    if (FILE* pipe = popen(("/usr/bin/python3 '" + script.string() + "' '" + input.string() + "'").c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    std::filesystem::remove(input);
    return output;
}

void ServiceFixture::SetUp() {
    m_dir = std::filesystem::temp_directory_path() /
            ("lumecta-service-test-" + to_hex(random_bytes(6)));
    std::filesystem::create_directories(m_dir);
    m_config.listen.port = 0;
    m_config.database = (m_dir / "service.db").string();
    m_config.signing_secret = kSecret;
    m_config.password_ops_limit = 1;
    m_config.password_mem_limit_bytes = 8192;
    m_config.device_limit = 2;
    m_config.recognitions_per_minute = 5;
    m_config.engines = {{"text", {{"youdao", 1}}}, {"table", {{"tencent", 1}}}, {"latex", {{"xunfei", 1}}}};
    m_config.providers.youdao = {"http://127.0.0.1:1/ocrapi", "youdao-app-key", "youdao-app-secret"};
    m_config.providers.xunfei_text = {"http://127.0.0.1:1/v1/private/sf8e6aca1", "1a2b3c4d", "xf-text-key",
                                      "xf-text-secret"};
    m_config.providers.baidu = {"http://127.0.0.1:1/rest/2.0/ocr/v1/general", "baidu-token+/="};
    m_config.providers.tencent = {"http://127.0.0.1:1/", "AKIDlumectaLocalDevelopmentId0000001", "tencent-key"};
    m_config.providers.xunfei_formula = {"http://127.0.0.1:1/v2/itr", "1a2b3c4d", "xf-formula-key",
                                         "xf-formula-secret"};
    adjust(m_config);
    auto store = Store::open(m_config.database);
    ASSERT_TRUE(store.ok()) << store.error();
    m_store = std::move(store.value());
    LogSink sink = [this](const std::string& line) {
        std::lock_guard lock(m_log_mutex);
        m_logs.push_back(line);
    };
    m_api = std::make_unique<Api>(m_config, *m_store, [this] { return m_now.load(); }, sink);
    m_server = std::make_unique<HttpServer>(*m_api, sink);
    auto port = m_server->bind(m_config.listen);
    ASSERT_TRUE(port.ok()) << port.error();
    m_port = port.value();
    m_thread = std::thread([this] { m_server->run(); });
    // stop() only ends a server that is already listening, so a test that stops it
    // at once must not race its start.
    for (int i = 0; i < 5000 && !m_server->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(m_server->running());
    m_client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    m_client->set_read_timeout(10, 0);
}

void ServiceFixture::TearDown() {
    if (m_server) m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
    m_api.reset();
    m_store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::vector<std::string> ServiceFixture::logged_lines() {
    std::lock_guard lock(m_log_mutex);
    return m_logs;
}

ServiceFixture::Reply ServiceFixture::post_raw(const std::string& path, const std::string& body) {
    Reply reply;
    auto res = m_client->Post(("/api/" + path).c_str(), body, "application/json");
    if (!res) {
        ADD_FAILURE() << "no answer from the service for " << path;
        return reply;
    }
    reply.status = res->status;
    reply.envelope = nlohmann::json::parse(res->body, nullptr, false);
    return reply;
}

ServiceFixture::Reply ServiceFixture::post(const std::string& path, const nlohmann::json& fields,
                                           const std::string& device_id) {
    return post_raw(path, sign_body(fields, kSecret, m_now.load(), device_id).dump());
}

void ServiceFixture::add_user(const std::string& name, const std::string& password) {
    auto hash = hash_password(password, 1, 8192);
    ASSERT_TRUE(hash.ok());
    auto added = m_store->add_user(name, name, hash.value(), m_now.load());
    ASSERT_TRUE(added.ok()) << added.error();
}

std::string ServiceFixture::login(const std::string& name, const std::string& password,
                                  const std::string& device_id) {
    Reply reply = post("user/login", {{"username", name}, {"password", password}, {"type", "mobile"}}, device_id);
    EXPECT_EQ(reply.code(), kCodeOk) << reply.envelope.dump();
    return reply.data().value("token", "");
}

}  // namespace lumecta::service::testing
