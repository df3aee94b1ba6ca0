// Bounded load against sign/text: a real service on a loopback port, a fixed number
// of client connections, each request freshly signed (new time stamp and nonce),
// until the request budget or the time budget runs out.
//   lumecta_service_bench [--connections N] [--requests N] [--seconds S]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api.h"
#include "canonical.h"
#include "crypto.h"
#include "server.h"
#include "store.h"

using namespace lumecta::service;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

namespace {

const std::string kSecret(75, 'b');

std::string signed_body(json fields) {
    const std::int64_t now = system_clock_seconds();
    fields["timestamp"] = std::to_string(now);
    fields["nonce"] = client_nonce(now);
    fields["device_id"] = "bench-device";
    fields["app_id"] = "bench";
    SignedMembers members;
    for (const auto& [key, value] : fields.items()) members[key] = value.get<std::string>();
    fields["sign"] = compute_sign(members, kSecret);
    return fields.dump();
}

}  // namespace

int main(int argc, char** argv) {
    int connections = 4;
    long budget = 20000;
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--connections") connections = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--requests") budget = std::max(1L, std::atol(argv[i + 1]));
        if (flag == "--seconds") seconds = std::max(0.1, std::atof(argv[i + 1]));
    }

    auto dir = std::filesystem::temp_directory_path() / ("lumecta-service-bench-" + to_hex(random_bytes(6)));
    std::filesystem::create_directories(dir);
    ServiceConfig config;
    config.listen.port = 0;
    config.database = (dir / "service.db").string();
    config.signing_secret = kSecret;
    config.recognitions_per_minute = 0;
    config.engines["text"] = {{"youdao", 1}};
    config.providers.youdao = {"http://127.0.0.1:1/ocrapi", "bench-key", "bench-secret"};
    config.password_ops_limit = 1;
    config.password_mem_limit_bytes = 8192;
    auto store = Store::open(config.database);
    if (!store) {
        std::cerr << store.error() << "\n";
        return 1;
    }
    auto hash = hash_password("bench-password", 1, 8192);
    if (!hash || !store.value()->add_user("bench", "bench", hash.value(), system_clock_seconds())) {
        std::cerr << "cannot add the bench user\n";
        return 1;
    }
    Api api(config, *store.value());
    HttpServer server(api, nullptr);
    auto port = server.bind(config.listen);
    if (!port) {
        std::cerr << port.error() << "\n";
        return 1;
    }
    std::thread serving([&server] { server.run(); });

    httplib::Client login_client("127.0.0.1", port.value());
    auto login = login_client.Post("/api/user/login",
                                   signed_body({{"username", "bench"}, {"password", "bench-password"}, {"type", "mobile"}, {"token", ""}}),
                                   "application/json");
    std::string token = login ? json::parse(login->body)["data"].value("token", "") : "";
    if (token.empty()) {
        std::cerr << "bench login failed\n";
        server.stop();
        serving.join();
        return 1;
    }

    std::atomic<long> issued{0};
    std::atomic<long> failures{0};
    std::vector<std::vector<double>> latencies(connections);
    const auto start = Steady::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> workers;
    for (int c = 0; c < connections; ++c) {
        workers.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port.value());
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            while (issued.fetch_add(1) < budget && Steady::now() < deadline) {
                std::string body = signed_body({{"token", token}, {"base64", "iVBORw0KGg150000AAElFTkSuQmCC"}});
                auto sent = Steady::now();
                auto res = client.Post("/api/sign/text", body, "application/json");
                double ms = std::chrono::duration<double, std::milli>(Steady::now() - sent).count();
                if (!res || res->status != 200 || json::parse(res->body).value("code", -1) != kCodeOk) {
                    ++failures;
                    continue;
                }
                latencies[c].push_back(ms);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
    server.stop();
    serving.join();
    std::filesystem::remove_all(dir);

    std::vector<double> all;
    for (const auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) {
        if (all.empty()) return 0.0;
        return all[std::min(all.size() - 1, static_cast<std::size_t>(p * static_cast<double>(all.size())))];
    };
    std::printf("sign/text on loopback: %zu ok, %ld failed, %d connections, %.2f s\n", all.size(), failures.load(),
                connections, elapsed);
    std::printf("throughput %.0f req/s, latency p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                static_cast<double>(all.size()) / elapsed, percentile(0.50), percentile(0.99),
                all.empty() ? 0.0 : all.back());
    return failures.load() == 0 ? 0 : 1;
}
