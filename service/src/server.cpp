/*
 * Puts the Api behind an HTTP server. bind() builds a hardened server from the configured body,
 * deadline and thread limits, installs the routes and handlers, then binds. It must run before
 * run(), which serves on the bound socket until stop(). Without a server, run() and stop() do
 * nothing, and the destructor calls stop(). The API routes, the error handler and the logger all
 * send JSON envelopes or read them.
 */
#include "server.h"

#include "hardened_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <regex>

namespace lumecta::service {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

// The address the request came from: the peer's, or, when the peer is a trusted proxy,
// the last one its X-Forwarded-For names (the one that proxy saw; addresses before it
// came from the client and may be made up).
std::string client_address(const httplib::Request& req, const std::vector<std::string>& trusted_proxies) {
    // When the peer is not a listed proxy, its own address is used and X-Forwarded-For is ignored.
    if (std::find(trusted_proxies.begin(), trusted_proxies.end(), req.remote_addr) == trusted_proxies.end())
        return req.remote_addr;
    const std::string forwarded = req.get_header_value("X-Forwarded-For");
    const auto comma = forwarded.rfind(',');
    // "a, b" gives "b". An empty header, or a value over 64 characters, falls back to the peer
    // address.
    std::string last = forwarded.substr(comma == std::string::npos ? 0 : comma + 1);
    last.erase(0, last.find_first_not_of(' '));
    last.erase(last.find_last_not_of(' ') + 1);
    if (last.empty() || last.size() > 64) return req.remote_addr;
    return last;
}

void send_envelope(httplib::Response& res, int status, const nlohmann::json& envelope) {
    res.status = status;
    res.set_content(envelope.dump(), kJsonType);
}

}  // namespace

HttpServer::HttpServer(Api& api, LogSink log) : m_api(api), m_log(std::move(log)) {}

HttpServer::~HttpServer() { stop(); }

Result<int> HttpServer::bind(const ListenConfig& listen) {
    const ServiceConfig& config = m_api.config();
    ServerLimits limits;
    limits.max_body_bytes = config.max_body_bytes;
    limits.head_deadline = std::chrono::milliseconds(config.head_deadline_ms);
    limits.worker_threads = config.worker_threads;
    auto server = make_hardened_server(listen, limits);
    if (!server) return make_error(server.error());
    m_server = std::move(server.value());
    // The handlers are set on the server before it is bound.
    install_routes();
    return bind_hardened_server(*m_server, listen, limits);
}

void HttpServer::install_routes() {
    // Everything after "/api/" names the operation. The Api picks the HTTP status and the
    // envelope.
    m_server->Post(R"(/api/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        ApiReply reply = m_api.handle(req.matches[1].str(), req.body,
                                      client_address(req, m_api.config().trusted_proxies));
        send_envelope(res, reply.http_status, reply.envelope);
    });
    m_server->Get(R"(/avatars/(\d{1,18})\.svg)", [](const httplib::Request& req, httplib::Response& res) {
        // At most 18 digits keeps stoll within int64, so it cannot throw for range.
        res.set_content(Api::avatar_svg(std::stoll(req.matches[1].str())), "image/svg+xml");
    });
    // Static files only: the library refuses paths that leave the folder.
    if (!m_api.config().updates_dir.empty() && !m_server->set_mount_point("/updates", m_api.config().updates_dir)) {
        if (m_log) m_log("updates folder not served, it cannot be read: " + m_api.config().updates_dir);
    }
    m_server->set_error_handler([this](const httplib::Request&, httplib::Response& res) {
        // Replies made by the API already carry their envelope.
        if (!res.body.empty()) return;
        std::string msg;
        switch (res.status) {
            case 413:
                msg = "request body is too large (at most " + std::to_string(m_api.config().max_body_bytes) + " bytes)";
                break;
            case 404:
                msg = "unknown API path";
                break;
            case 411:
                msg = "request body must be sent whole with a Content-Length";
                break;
            case 415:
                msg = "request body must not be compressed";
                break;
            default:
                msg = "request refused (HTTP " + std::to_string(res.status) + ")";
        }
        // Each refusal, whatever its status, carries kCodeRefused and differs only in its message.
        res.set_content(make_envelope(kCodeRefused, msg).dump(), kJsonType);
    });
    m_server->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        // Only the method, the path and the outcome: bodies carry passwords, tokens and pictures.
        if (!m_log) return;
        std::string line = req.method + " " + req.path + " -> " + std::to_string(res.status);
        // Only small JSON replies are parsed. With exceptions off, bad JSON yields a discarded
        // value and no code is added.
        if (res.get_header_value("Content-Type") == kJsonType && res.body.size() < 4096) {
            auto envelope = nlohmann::json::parse(res.body, nullptr, false);
            if (envelope.is_object() && envelope.contains("code")) line += " code " + envelope["code"].dump();
        }
        m_log(printable_line(line));
    });
}

void HttpServer::run() {
    // Without a successful bind there is no server, and this returns at once.
    if (m_server) m_server->listen_after_bind();
}

void HttpServer::stop() {
    if (m_server) m_server->stop();
}

bool HttpServer::running() const { return m_server && m_server->is_running(); }

}  // namespace lumecta::service
