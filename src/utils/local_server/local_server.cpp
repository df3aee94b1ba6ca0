/*
 * Runs the HTTP recognition service on a hardened cpp-httplib server. start checks the options,
 * builds the server, installs the routes, binds it and runs its accept loop on a thread of its
 * own. Every route first asks refused to turn away web pages and misaddressed requests. POST
 * /api/ocr then checks the bearer token on non-loopback addresses, parses the body with the
 * ocr_api functions, takes a turn at the RecognitionGate and calls the supplied recognise
 * function. stop closes the gate before stopping the server and joining the thread.
 */
#include "utils/local_server/local_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "hardened_server.h"
#include "utils/local_server/access_token.h"
#include "utils/local_server/ocr_api.h"

namespace lumecta::local_server {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

void send(httplib::Response& res, const ApiAnswer& answer) {
    res.status = answer.status;
    // The replace handler puts U+FFFD in place of invalid UTF-8 in any string, such as an error
    // text quoting the request; without it dump would throw.
    res.set_content(answer.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJsonType);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The host part of a Host header or of an origin's authority, without its port.
std::string host_of(std::string_view authority) {
    // "[::1]:8888" gives "::1" and "LocalHost:8888" gives "localhost". A bracket that is never
    // closed keeps everything after it.
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        return lower(std::string(authority.substr(1, close == std::string_view::npos ? authority.size() : close - 1)));
    }
    return lower(std::string(authority.substr(0, authority.find(':'))));
}

bool is_loopback_host(const std::string& host) { return host == "localhost" || is_loopback_address(host); }

// The media type of a Content-Type header, lower-cased, without its parameters.
std::string media_type(const std::string& content_type) {
    // "Application/JSON ; charset=utf-8" gives "application/json", and a header that is empty or
    // all blanks gives an empty type.
    std::string type = lower(content_type.substr(0, content_type.find(';')));
    type.erase(0, type.find_first_not_of(" \t"));
    type.erase(type.find_last_not_of(" \t") + 1);
    return type;
}

std::string seconds(std::chrono::milliseconds time) {
    // Rounds up to whole seconds: 1500 ms shows as "2 s".
    return std::to_string((time.count() + 999) / 1000) + " s";
}

}  // namespace

LocalServer::LocalServer(ServerOptions options)
    : m_options(std::move(options)), m_gate(m_options.running, m_options.waiting) {}

LocalServer::~LocalServer() { stop(); }

Result<std::unique_ptr<LocalServer>> LocalServer::start(ServerOptions options) {
    // A server that other computers may reach is not started without a token to check requests
    // against.
    if (!options.listen.loopback && options.token.empty())
        return make_error("a server on " + options.listen.address + " needs an access token");
    std::unique_ptr<LocalServer> server(new LocalServer(std::move(options)));
    const ServerOptions& o = server->m_options;

    service::ListenConfig listen;
    listen.address = o.listen.address;
    listen.port = o.listen.port;
    service::ServerLimits limits;
    limits.max_body_bytes = kMaxBodyBytes;
    limits.head_deadline = o.head_deadline;
    limits.body_deadline = o.body_deadline;
    limits.worker_threads = o.connection_threads;
    limits.listen_backlog = 256;
    auto made = service::make_hardened_server(listen, limits);
    if (!made)
        return make_error(made.error());
    server->m_server = std::move(made.value());
    server->install_routes();
    // The returned port is the one really bound, which differs from the requested one when port 0
    // asked for any free port.
    auto port = service::bind_hardened_server(*server->m_server, listen, limits);
    if (!port)
        return make_error(port.error());
    server->m_port = *port;
    // The document shows the port the server really took.
    server->m_options.listen.port = *port;
    // The thread holds only the raw pointer. The unique_ptr in the LocalServer keeps the server
    // alive, and stop joins the thread before the destructor lets the members go.
    server->m_thread = std::thread([raw = server->m_server.get()] { raw->listen_after_bind(); });
    // The listening socket already takes connections; the loop must have started before
    // a stop can end it. It starts at once; the bound only keeps a failure from hanging.
    for (int waited = 0; !server->m_server->is_running() && waited < 5000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server;
}

void LocalServer::stop() {
    // Closing the gate first turns away requests waiting for a turn with 503 "the server is
    // stopping", so none is left waiting while the server shuts down and the thread is joined.
    m_gate.close();
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<ApiAnswer> LocalServer::refused(const httplib::Request& req) const {
    // A page the user visits in a browser must not use the recognizer, nor read its
    // answers by pointing a host name of its own at this computer: requests that carry
    // another origin, and on a loopback address requests addressed to another host, are
    // refused. Programs send neither.
    const std::string origin = req.get_header_value("Origin");
    const std::string host = req.get_header_value("Host");
    if (!origin.empty()) {
        const auto scheme_end = origin.find("://");
        const std::string authority = scheme_end == std::string::npos ? origin : origin.substr(scheme_end + 3);
        if (lower(authority) != lower(host))
            return api_error(403, "requests from web pages are not accepted");
    }
    // A missing Host header passes. On a non-loopback address the Host is not checked at all; the
    // token check in POST /api/ocr stands in for it.
    if (m_options.listen.loopback && !host.empty() && !is_loopback_host(host_of(host)))
        return api_error(403, "this server only answers requests addressed to this computer (127.0.0.1 or localhost)");
    return std::nullopt;
}

void LocalServer::install_routes() {
    m_server->Post("/api/ocr", [this](const httplib::Request& req, httplib::Response& res) {
        if (auto refusal = refused(req))
            return send(res, *refusal);
        if (!m_options.listen.loopback) {
            const std::string authorization = req.get_header_value("Authorization");
            // The scheme is matched case-insensitively and must be followed by at least one
            // character. "Bearer " alone counts as no token and gets the longer hint.
            const bool bearer = authorization.size() > 7 && lower(authorization.substr(0, 7)) == "bearer ";
            if (!bearer || !token_matches(authorization.substr(7), m_options.token)) {
                res.set_header("WWW-Authenticate", "Bearer realm=\"lumecta\"");
                return send(res, api_error(401, bearer ? "the access token is wrong"
                                                       : "this server needs the access token shown in Lumecta's "
                                                         "settings, sent as \"Authorization: Bearer <token>\""));
            }
        }

        // This is called on every request rather than once at start, so each request gets the
        // value it returns at that moment.
        const std::string default_lang = m_options.default_lang ? m_options.default_lang() : "";
        const std::string type = media_type(req.get_header_value("Content-Type"));
        // Starts as the 415 answer, so any media type other than the two handled below, including
        // a missing Content-Type, ends there.
        OcrRequestOrError parsed = api_error(415, "send the picture as JSON (application/json) or as a multipart "
                                                  "form (multipart/form-data); see /api/doc");
        if (type == "application/json") {
            parsed = ocr_request_from_json(req.body, default_lang);
        } else if (type == "multipart/form-data") {
            if (!req.has_file("file"))
                return send(res, api_error(400, "the form has no part named \"file\" holding the picture"));
            std::optional<std::string> lang;
            if (req.has_file("lang"))
                lang = req.get_file_value("lang").content;
            parsed = ocr_request_from_upload(req.get_file_value("file").content, lang, default_lang);
        }
        if (auto* error = std::get_if<ApiAnswer>(&parsed))
            return send(res, *error);
        const OcrRequest& request = std::get<OcrRequest>(parsed);

        // Parsing and checks finish before a turn is taken, so a malformed request never takes a
        // place in the queue. The wait is bounded by queue_deadline counted from now.
        auto entry = m_gate.enter(std::chrono::steady_clock::now() + m_options.queue_deadline);
        switch (entry.outcome) {
            case RecognitionGate::Outcome::Admitted:
                break;
            case RecognitionGate::Outcome::Closed:
                return send(res, api_error(503, "the server is stopping"));
            case RecognitionGate::Outcome::Full:
            case RecognitionGate::Outcome::TimedOut:
                // A full queue and a wait that ran past queue_deadline get the same busy answer,
                // with a Retry-After of one second.
                res.set_header("Retry-After", "1");
                return send(res, api_error(503, "busy: too many pictures are waiting to be recognised; try again "
                                                "shortly"));
        }
        auto result = m_options.recognise(request.lang, request.data_url);
        // A failed recognition is answered 422 with the recognizer's own error text.
        if (!result)
            return send(res, api_error(422, result.error()));
        send(res, ocr_reply(*result));
    });

    m_server->Get("/api/ocr", [this](const httplib::Request& req, httplib::Response& res) {
        if (auto refusal = refused(req))
            return send(res, *refusal);
        res.set_header("Allow", "POST");
        send(res, api_error(405, "send the picture with POST; see /api/doc"));
    });

    m_server->Get("/api/health", [this](const httplib::Request& req, httplib::Response& res) {
        if (auto refusal = refused(req))
            return send(res, *refusal);
        send(res, {200, nlohmann::json{{"status", "ok"}, {"version", LUMECTA_VERSION}}});
    });

    m_server->Get("/api/doc", [this](const httplib::Request& req, httplib::Response& res) {
        if (auto refusal = refused(req))
            return send(res, *refusal);
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(api_document(m_options.listen), "text/html; charset=utf-8");
    });

    // Refusals the library or the listener make get a JSON error as well.
    m_server->set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        // A body already set means a route wrote its own answer, which is left as it is; only the
        // library's bare refusals get a JSON error here.
        if (!res.body.empty())
            return;
        std::string message;
        switch (res.status) {
            case 400: {
                // A body shorter than announced was cut off by its deadline.
                const std::string length = req.get_header_value("Content-Length");
                // When the announced Content-Length exceeds what arrived, the body deadline cut it
                // off: 1000 announced and 400 received turns the 400 into 408. A Content-Length
                // that is not a number reads as 0 and keeps the 400.
                if (!length.empty() && req.body.size() < std::strtoull(length.c_str(), nullptr, 10)) {
                    res.status = 408;
                    message = "the request body did not arrive within " + seconds(m_options.body_deadline);
                } else {
                    message = "the request could not be read: it is malformed, or its head did not arrive within " +
                              seconds(m_options.head_deadline);
                }
                break;
            }
            case 404:
                message = "unknown path; see /api/doc";
                break;
            case 411:
                message = "the body must be sent whole, with a Content-Length";
                break;
            case 413:
                message = "the request body is too large (at most " + std::to_string(kMaxBodyBytes) + " bytes)";
                break;
            case 415:
                message = "the request body must not be compressed";
                break;
            default:
                message = "the request was refused (HTTP " + std::to_string(res.status) + ")";
        }
        send(res, api_error(res.status, message));
    });
}

}  // namespace lumecta::local_server
