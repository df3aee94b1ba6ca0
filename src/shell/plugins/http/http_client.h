#pragma once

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

struct HttpClientOptions {
    // Proxy for every request ("http://host:port", "socks5://host:port"); empty
    // means direct connections. Proxy variables of the environment are never read:
    // the user's configuration is the settings store alone, and a stray
    // `http_proxy` must not silently reroute requests carrying session tokens.
    std::string proxy;
    // Redirects followed before a request fails.
    long max_redirects = 10;
};

// The result of one performed request, whatever its status.
struct FetchResponse {
    long status = 0;
    std::string status_text;
    HeaderList headers;
    std::string body;
};

// One HTTP client per window label. A client keeps a pool of transfer handles,
// each with its live connections, and shares resolved names and TLS sessions
// among them, so a window's later requests reuse what its earlier ones opened.
// Requests of one window may run at the same time on several threads: each takes
// its own handle from the pool. Windows never share connections.
//
// Every request follows up to `max_redirects` redirects (http and https only; a
// POST becomes a GET after 301, 302 and 303, as in browsers), offers and undoes
// every content encoding the library knows, keeps no cookies, verifies TLS
// certificates against the system's store and sends "lumecta/<version>" as its
// user agent unless the caller sets one.
class HttpClients {
public:
    explicit HttpClients(HttpClientOptions options = {});
    ~HttpClients();
    HttpClients(const HttpClients&) = delete;
    HttpClients& operator=(const HttpClients&) = delete;

    // Performs one checked request with the client of `window_label`, created on
    // first use. Any status is a response; only a request that got no complete
    // response fails (kTimedOutText for a time-out, a readable text otherwise).
    Result<FetchResponse> perform(const std::string& window_label, const FetchRequest& request);

    // Drops the client of a window that is gone. Requests still running keep it
    // until they end; then its connections close.
    void forget(const std::string& window_label);

    // How many windows have a client now.
    std::size_t client_count() const;

private:
    class Client;

    std::shared_ptr<Client> client_for(const std::string& window_label);

    HttpClientOptions m_options;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Client>> m_clients;
};

// `plugin:http|fetch`: checks `args` (see parse_fetch_args), refuses addresses
// that are not http: or https:, performs the request with the window's client and
// answers {status, statusText, headers: [[name, value], ...], body: "<Base64>"}.
Result<nlohmann::json> http_fetch(HttpClients& clients, const std::string& window_label,
                                  const nlohmann::json& args);

}  // namespace lumecta::http
