#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <semaphore>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "canonical.h"
#include "config.h"
#include "request_limits.h"
#include "store.h"

// The service's API without its transport: one call takes a path below /api/ and
// the raw body and gives the HTTP status and the envelope {code, msg, data}. The
// HTTP front end and the tests both drive it through handle().
namespace lumecta::service {

// Envelope codes the client understands.
inline constexpr int kCodeRefused = 0;
inline constexpr int kCodeOk = 1;
inline constexpr int kCodeBadSignature = 2;
inline constexpr int kCodeSessionRefused = 3;
// data.respCode of a login refused because the account's device limit is reached.
inline constexpr int kRespCodeDeviceLimit = 400401;

struct ApiReply {
    int http_status = 200;
    nlohmann::json envelope;
};

nlohmann::json make_envelope(int code, std::string msg, nlohmann::json data = nlohmann::json::object());

using LogSink = std::function<void(const std::string&)>;

std::int64_t system_clock_seconds();

// The line with control characters replaced, so that text from a request (a path, a
// member name) cannot start a forged log line.
std::string printable_line(std::string line);

class Api {
public:
    Api(ServiceConfig config, Store& store, Clock clock = system_clock_seconds,
        LogSink log = nullptr);

    // `remote_address` is the caller's network address, when the transport knows it.
    ApiReply handle(std::string_view path, std::string_view body, std::string_view remote_address = {});

    // The picture behind a user's avatar address: a disc whose colour follows the id.
    static std::string avatar_svg(std::int64_t user_id);

    const ServiceConfig& config() const { return m_config; }

private:
    struct Request {
        SignedMembers members;
        std::int64_t now = 0;
        std::string token;
        std::string device_id;
        std::string remote_address;
        std::string field(const std::string& key) const;
        bool has(const std::string& key) const { return members.count(key) > 0; }
    };
    struct Caller {
        bool refused = false;
        ApiReply refusal;
        std::string principal;
    };

    ApiReply user_login(const Request& request);
    ApiReply user_logout(const Request& request);
    ApiReply user_launch(const Request& request);
    ApiReply user_check(const Request& request);
    ApiReply sign_batch_new(const Request& request);
    ApiReply sign_text(const Request& request);
    ApiReply sign_table(const Request& request);
    ApiReply sign_latex(const Request& request);

    // Works out who is asking for a recognition and applies the rate limit.
    Caller recognition_caller(const Request& request, bool count_towards_limit);
    // Takes one place of the named batch for this caller, or gives the refusal.
    std::optional<ApiReply> take_batch_place(const std::string& batch_id, const std::string& principal,
                                             std::int64_t now);
    enum class Place { taken, limited, unavailable };
    // Takes one of the key's places per minute (see RequestLimits::take_place).
    Place take_place(const std::string& key, int per_minute, std::int64_t now);
    ApiReply login_limit_reply(Place place);
    std::string choose_engine(const std::string& kind);
    nlohmann::json user_json(const UserRecord& user) const;
    void log(const std::string& line) const;

    ServiceConfig m_config;
    Store& m_store;
    Clock m_clock;
    LogSink m_log;
    std::unique_ptr<RequestLimits> m_limits;
    std::string m_dummy_hash;
    std::counting_semaphore<> m_password_checks;
};

}  // namespace lumecta::service
