#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common_result.h"

// The service's own configuration file (JSON). Provider credentials live here and
// nowhere else; the client never sees them.
namespace lumecta::service {

struct ListenConfig {
    std::string address = "127.0.0.1";
    int port = 18080;
    // A certificate and key in PEM form switch the listener to HTTPS.
    std::string tls_certificate;
    std::string tls_private_key;
    // Only loopback addresses are accepted unless this is set.
    bool allow_remote = false;
};

struct YoudaoCredentials {
    std::string url, app_key, app_secret;
};
struct XunfeiCredentials {
    std::string url, app_id, api_key, api_secret;
};
struct BaiduCredentials {
    std::string url, access_token;
};
struct TencentCredentials {
    std::string url, secret_id, secret_key;
};

struct ProviderCredentials {
    YoudaoCredentials youdao;
    XunfeiCredentials xunfei_text;
    BaiduCredentials baidu;
    TencentCredentials tencent;
    XunfeiCredentials xunfei_formula;
};

// Connections to a database server: at most `connections` at once; a request that finds
// them all busy waits `wait` for one and is then answered "busy" instead of hanging.
struct DatabasePool {
    std::size_t connections = 8;
    std::chrono::milliseconds wait{2000};
    std::chrono::seconds connect_timeout{3};
};

struct ServiceConfig {
    ListenConfig listen;
    // An SQLite file, or a PostgreSQL address ("postgresql://…") that several
    // instances share; the pool applies to PostgreSQL only.
    std::string database = "lumecta-service.db";
    DatabasePool database_pool;
    // Peers whose X-Forwarded-For names the client: the proxies in front of the service.
    // The per-address login limit then counts the client's address, not the proxy's.
    // Any other peer's header is ignored, since a client can write whatever it likes.
    std::vector<std::string> trusted_proxies;
    std::string signing_secret;
    // Base of the addresses the service hands out for its own files (avatars).
    std::string public_base = "http://127.0.0.1:18080";
    // A folder served read-only under /updates/ (the update manifest and packages of
    // a local deployment); empty serves nothing there.
    std::string updates_dir;
    std::size_t max_body_bytes = 64 * 1024;
    // A request's line and header fields must arrive within this time.
    std::int64_t head_deadline_ms = 10'000;
    // Requests served at once.
    std::size_t worker_threads = 128;
    std::int64_t timestamp_window_seconds = 300;
    std::size_t nonce_capacity = 1'000'000;
    int device_limit = 3;
    std::int64_t session_ttl_seconds = 30LL * 24 * 3600;
    // How long a token that launch replaced keeps working, for requests in flight.
    std::int64_t rotation_grace_seconds = 60;
    // Recognition authorisations per caller and minute; 0 switches the limit off.
    int recognitions_per_minute = 120;
    int max_batch_count = 1000;
    std::int64_t batch_ttl_seconds = 24 * 3600;
    // Without a login the caller is identified by its device id only.
    bool allow_anonymous_recognition = false;
    // Argon2id cost for new password hashes (libsodium units).
    std::uint64_t password_ops_limit = 2;
    std::size_t password_mem_limit_bytes = 64 * 1024 * 1024;
    // Engine name → weight for each recognition kind.
    std::map<std::string, std::map<std::string, unsigned>> engines;
    ProviderCredentials providers;
};

Result<ServiceConfig> parse_service_config(const std::string& text);
Result<ServiceConfig> load_service_config(const std::string& path);

}  // namespace lumecta::service
