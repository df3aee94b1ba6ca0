#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/plugins/http/fetch_request.h"

namespace lumecta::http {

// The exact failure text of a request that ran out of time; the views' transport
// recognises it and turns it into its own time-out failure.
inline constexpr const char* kTimedOutText = "failed to execute API: Network Error: Io Error: timed out";
// The failure of a request still running when the app closes.
inline constexpr const char* kCancelledText =
    "failed to execute API: Network Error: Io Error: the request was cancelled because the app is closing";

// The time a request may take when the page sets none. Every reply of the
// recognition providers and the own service comes far sooner; a peer that never
// answers must not hold a request (and its caller) forever.
inline constexpr std::chrono::milliseconds kDefaultTimeout{120'000};

// The largest decoded response body a request accepts: far above any provider's
// reply (recognised text and boxes, a few hundred kilobytes at most) and far
// below what would strain memory once the body is encoded for the view.
inline constexpr std::size_t kMaxResponseBytes = 64u << 20;

struct HttpClientOptions {
    // Proxy for every request ("http://host:port", "socks5://host:port"); empty
    // means direct connections. Proxy variables of the environment are never read:
    // the user's configuration is the settings store alone, and a stray
    // `http_proxy` must not silently reroute requests carrying session tokens.
    std::string proxy;
    // Redirects followed before a request fails.
    long max_redirects = 10;
    // The time-out of a request that sets none.
    std::chrono::milliseconds default_timeout = kDefaultTimeout;
};

// The result of one performed request, whatever its status.
struct FetchResponse {
    long status = 0;
    std::string status_text;
    HeaderList headers;
    std::string body;
};

// What a started request answers with, on the client's own thread.
using FetchDone = std::function<void(Result<FetchResponse>)>;

// One HTTP client per window. A window's client keeps its live connections,
// resolved names and TLS sessions, so its later requests reuse what its earlier
// ones opened; windows never share connections.
//
// Every request runs on the clients' own network thread, which drives all
// transfers at once; no request occupies a command worker while it waits for a
// peer, however slow the peer. A request without its own time-out gets
// the options' default_timeout. A decoded body past kMaxResponseBytes
// ends the request with a clear error instead of growing without bound;
// decompression stops there too (the transfer library bounds header lines by
// itself). shutdown() cancels what is in flight.
//
// Every request follows up to `max_redirects` redirects (http and https only; a
// POST becomes a GET after 301, 302 and 303, as in browsers), offers and undoes
// every content encoding the library knows, keeps no cookies, verifies TLS
// certificates against the system's store and sends "lumecta/<version>" as its
// user agent unless the caller sets one.
class HttpClients {
public:
    explicit HttpClients(HttpClientOptions options = {});
    // Cancels what is still in flight, like shutdown().
    ~HttpClients();
    HttpClients(const HttpClients&) = delete;
    HttpClients& operator=(const HttpClients&) = delete;

    // Starts one checked request with the client of `window`, created on first
    // use, and returns at once. `done` gets the response (any status is a
    // response) or the failure text: kTimedOutText for a time-out, a readable text
    // otherwise. It runs on the network thread, or at once on the calling thread
    // when the request cannot start.
    void start(const std::string& window, FetchRequest request, FetchDone done);

    // start() and wait for the outcome.
    Result<FetchResponse> perform(const std::string& window, const FetchRequest& request);

    // Drops the client of a window that is gone. Requests still running keep it
    // until they end; then its connections close.
    void forget(const std::string& window);

    // How many windows have a client now.
    std::size_t client_count() const;

    // Ends every request in flight with kCancelledText and stops the network
    // thread; requests started afterwards fail the same way at once. Call it
    // while whatever the `done` callbacks reach still exists.
    void shutdown();

    class Client;

private:
    class Engine;

    std::shared_ptr<Client> client_for(const std::string& window);

    HttpClientOptions m_options;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Client>> m_clients;
    // Shared with the requests being started, so that shutdown() cannot take it
    // from under them.
    std::shared_ptr<Engine> m_engine;
    bool m_stopped = false;
};

// `plugin:http|fetch`: checks `args` (see parse_fetch_args), refuses addresses
// that are not http: or https:, starts the request with the window's client and
// answers {status, statusText, headers: [[name, value], ...], body: "<Base64>"}.
void http_fetch(HttpClients& clients, const std::string& window, const nlohmann::json& args,
                std::function<void(Result<nlohmann::json>)> done);

// The same, waiting for the answer.
Result<nlohmann::json> http_fetch(HttpClients& clients, const std::string& window, const nlohmann::json& args);

}  // namespace lumecta::http
