// Load against sign/text of a running lumecta-service (one instance, or several behind a
// proxy) on loopback. Every request is freshly signed (new time stamp and nonce) and
// carries the token of a logged-in user; each simulated client is a user of its own with
// its own keep-alive connection. The users and their sessions are written straight into
// the service's database beforehand, so that the login limits play no part in setting up.
//   lumecta_service_bench --port P --database DB --secret-file F
//       (--connections N [--seconds S]        closed loop: each client sends at once again
//      | --clients N --interval-ms I [--seconds S])   paced: each client sends every I ms
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api.h"
#include "canonical.h"
#include "crypto.h"
#include "store.h"

using namespace lumecta::service;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

namespace {

struct Client {
    std::string token;
    std::string device;
};

std::string signed_body(const std::string& secret, const Client& client) {
    const std::int64_t now = system_clock_seconds();
    json fields = {{"token", client.token},          {"base64", "iVBORw0KGg150000AAElFTkSuQmCC"},
                   {"timestamp", std::to_string(now)}, {"nonce", client_nonce(now)},
                   {"device_id", client.device},     {"app_id", "bench"}};
    SignedMembers members;
    for (const auto& [key, value] : fields.items()) members[key] = value.get<std::string>();
    fields["sign"] = compute_sign(members, secret);
    return fields.dump();
}

// A user, a device and a live session for each client.
bool prepare_clients(const std::string& database, int count, std::vector<Client>& clients) {
    auto store = Store::open(database);
    if (!store) {
        std::cerr << store.error() << "\n";
        return false;
    }
    auto hash = hash_password("bench-password", 1, 8192);
    if (!hash) return false;
    const std::string run = to_hex(random_bytes(4));
    const std::int64_t now = system_clock_seconds();
    for (int i = 0; i < count; ++i) {
        const std::string name = "bench-" + run + "-" + std::to_string(i);
        if (!store.value()->add_user(name, name, hash.value(), now)) return false;
        auto user = store.value()->find_user(name);
        if (!user || !user.value()) return false;
        Client client{to_hex(random_bytes(32)), "bench-device-" + run + "-" + std::to_string(i)};
        auto opened = store.value()->open_login_session(
            {sha256_hex(client.token), user.value()->first.id, client.device, "bench", now, now + 3600}, 3);
        if (!opened || !opened.value()) return false;
        clients.push_back(client);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0, connections = 0, clients_wanted = 0, interval_ms = 1000;
    double seconds = 10;
    std::string database, secret_file;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        std::string value = argv[i + 1];
        if (flag == "--port") port = std::stoi(value);
        if (flag == "--database") database = value;
        if (flag == "--secret-file") secret_file = value;
        if (flag == "--connections") connections = std::max(1, std::stoi(value));
        if (flag == "--clients") clients_wanted = std::max(1, std::stoi(value));
        if (flag == "--interval-ms") interval_ms = std::max(1, std::stoi(value));
        if (flag == "--seconds") seconds = std::max(0.1, std::stod(value));
    }
    std::string secret;
    std::getline(std::ifstream(secret_file), secret);
    if (port == 0 || database.empty() || secret.size() != 75 || (connections == 0) == (clients_wanted == 0)) {
        std::cerr << "usage: lumecta_service_bench --port P --database DB --secret-file F "
                     "(--connections N | --clients N --interval-ms I) [--seconds S]\n";
        return 2;
    }
    const bool paced = clients_wanted > 0;
    const int count = paced ? clients_wanted : connections;
    std::vector<Client> clients;
    if (!prepare_clients(database, count, clients)) {
        std::cerr << "cannot prepare the bench users\n";
        return 1;
    }

    std::atomic<long> failures{0};
    std::vector<std::vector<double>> latencies(count);
    const auto start = Steady::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> workers;
    workers.reserve(count);
    for (int c = 0; c < count; ++c) {
        workers.emplace_back([&, c] {
            httplib::Client http("127.0.0.1", port);
            http.set_keep_alive(true);
            http.set_tcp_nodelay(true);
            http.set_read_timeout(30, 0);
            // Paced clients start spread over one interval, as users do not press together.
            auto next = start + std::chrono::milliseconds(paced ? (c * interval_ms) / count : 0);
            for (;;) {
                if (paced) std::this_thread::sleep_until(next);
                if (Steady::now() >= deadline) break;
                std::string body = signed_body(secret, clients[c]);
                auto sent = Steady::now();
                auto res = http.Post("/api/sign/text", body, "application/json");
                double ms = std::chrono::duration<double, std::milli>(Steady::now() - sent).count();
                if (!res || res->status != 200 || json::parse(res->body, nullptr, false).value("code", -1) != kCodeOk) {
                    ++failures;
                } else {
                    latencies[c].push_back(ms);
                }
                next += std::chrono::milliseconds(interval_ms);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();

    std::vector<double> all;
    for (const auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) {
        if (all.empty()) return 0.0;
        return all[std::min(all.size() - 1, static_cast<std::size_t>(p * static_cast<double>(all.size())))];
    };
    const auto stalled = std::count_if(all.begin(), all.end(), [](double ms) { return ms > 100.0; });
    if (paced) {
        std::printf("%d clients, one request each every %d ms: %zu ok, %ld failed in %.1f s\n", count, interval_ms,
                    all.size(), failures.load(), elapsed);
    } else {
        std::printf("%d connections, closed loop: %zu ok, %ld failed in %.1f s\n", count, all.size(), failures.load(),
                    elapsed);
    }
    std::printf("throughput %.0f req/s, latency p50 %.2f ms, p99 %.2f ms, max %.2f ms, over 100 ms: %ld\n",
                static_cast<double>(all.size()) / elapsed, percentile(0.50), percentile(0.99),
                all.empty() ? 0.0 : all.back(), static_cast<long>(stalled));
    return failures.load() == 0 ? 0 : 1;
}
