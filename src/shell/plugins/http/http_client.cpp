#include "shell/plugins/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "common/base64.h"
#include "common/utf8.h"
#include "platform/os_error.h"

namespace lumecta::http {
namespace {

constexpr const char* kNetworkErrorPrefix = "failed to execute API: Network Error: ";

// Idle transfer handles kept per window; more are made while requests overlap
// and closed again when they come back to a full pool.
constexpr std::size_t kMaxIdleHandles = 4;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Only http: and https: addresses leave the process; file:, ftp: and the rest
// would let a view read local files or reach other services.
Status check_url(const std::string& url) {
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return make_error("failed to execute API: out of memory");
    }
    Status result = ok_status();
    const CURLUcode parsed = curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    char* scheme = nullptr;
    if (parsed != CURLUE_OK) {
        result = make_error(std::string("invalid fetch request: url is not a valid absolute address (") +
                            curl_url_strerror(parsed) + ")");
    } else if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
        result = make_error("invalid fetch request: url has no scheme; only http and https addresses are allowed");
    } else if (std::string_view(scheme) != "http" && std::string_view(scheme) != "https") {
        result = make_error(std::string("invalid fetch request: url scheme \"") + scheme +
                            "\" is not allowed; only http and https addresses are allowed");
    }
    curl_free(scheme);
    curl_url_cleanup(handle);
    return result;
}

// Header bytes that are not UTF-8 are read as ISO-8859-1, their historical
// meaning, so that the reply always serialises as JSON.
std::string header_text(std::string_view raw) {
    if (is_valid_utf8(raw)) {
        return std::string(raw);
    }
    std::string out;
    out.reserve(raw.size() * 2);
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// What the transfer callbacks collect. After a redirect or an interim
// "100 Continue", a new status line starts the header list afresh, so only the
// final response's headers remain.
struct Transfer {
    std::string body;
    HeaderList headers;
    std::string reason;
    bool out_of_memory = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        transfer->body.append(data, size * count);
    } catch (const std::bad_alloc&) {
        // Stops the transfer instead of ending the process.
        transfer->out_of_memory = true;
        return 0;
    }
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    try {
        if (line.starts_with("HTTP/")) {
            transfer->headers.clear();
            transfer->reason.clear();
            // "HTTP/1.1 200 OK": the reason is whatever follows the code.
            const auto first_space = line.find(' ');
            const auto second_space =
                first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
            if (second_space != std::string_view::npos) {
                transfer->reason = header_text(trim(line.substr(second_space + 1)));
            }
        } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            // An obsolete folded line continues the previous header's value.
            if (!transfer->headers.empty()) {
                transfer->headers.back().second += ' ';
                transfer->headers.back().second += header_text(trim(line));
            }
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            transfer->headers.emplace_back(header_text(trim(line.substr(0, colon))),
                                           header_text(trim(line.substr(colon + 1))));
        }
    } catch (const std::bad_alloc&) {
        transfer->out_of_memory = true;
        return 0;
    }
    return size * count;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) {
        return false;
    }
    list.release();
    list.reset(extended);
    return true;
}

bool has_header(const HeaderList& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return equals_ignoring_case(header.first, name); });
}

// The header lines handed to the transfer library. An empty value needs the
// "Name;" form, since "Name:" would remove the header instead.
Result<Slist> build_header_list(const FetchRequest& request) {
    Slist list;
    bool appended = true;
    for (const auto& [name, value] : request.headers) {
        appended = appended && append(list, value.empty() ? name + ";" : name + ": " + value);
    }
    // "Expect: 100-continue" would hold larger bodies back until the peer
    // answers or a second passes; the views never need that handshake.
    if (!has_header(request.headers, "Expect")) {
        appended = appended && append(list, "Expect:");
    }
    // A bodiless POST or PUT still carries an empty body; the library would
    // label it as a form unless told otherwise.
    if (!request.body && !has_header(request.headers, "Content-Type")) {
        appended = appended && append(list, "Content-Type:");
    }
    if (!appended) {
        return make_error("failed to execute API: out of memory");
    }
    return list;
}

std::string network_error(CURLcode code, const char* detail, long os_errno, const Transfer& transfer) {
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return kTimedOutText;
    }
    if (transfer.out_of_memory) {
        return std::string(kNetworkErrorPrefix) + "Io Error: the response is too large to hold in memory";
    }
    std::string kind;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            kind = "Dns Error";
            break;
        case CURLE_COULDNT_CONNECT:
            kind = "Connect Error";
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED:
            kind = "Tls Error";
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            kind = "Redirect Error";
            break;
        // The address was checked before, so an unsupported protocol comes from
        // the peer: a redirect to another scheme or a reply that is not HTTP.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            kind = "Protocol Error";
            break;
        case CURLE_BAD_CONTENT_ENCODING:
            kind = "Decode Error";
            break;
        default:
            kind = "Io Error";
            break;
    }
    std::string text = (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
    // The library's own words ("Couldn't connect to server") hide the cause that
    // the system named, such as a refused connection.
    if (os_errno != 0) {
        text += ": " + platform::os_error_text(static_cast<int>(os_errno));
    }
    return std::string(kNetworkErrorPrefix) + kind + ": " + text;
}

}  // namespace

class HttpClients::Client {
public:
    explicit Client(const HttpClientOptions& options) : m_options(options) {
        m_share = curl_share_init();
        if (m_share != nullptr) {
            curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &Client::lock);
            curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &Client::unlock);
            curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
            // Connections themselves are not shared: the library does not support
            // a shared connection cache used by several threads at once, so each
            // pooled handle keeps its own.
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }

    ~Client() {
        // Handles go before the share they use.
        for (CURL* handle : m_idle) {
            curl_easy_cleanup(handle);
        }
        if (m_share != nullptr) {
            curl_share_cleanup(m_share);
        }
    }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Result<FetchResponse> perform(const FetchRequest& request) {
        CURL* handle = acquire();
        if (handle == nullptr) {
            return make_error("failed to execute API: could not create an HTTP transfer");
        }
        auto result = perform_with(handle, request);
        release(handle);
        return result;
    }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Client*>(user)->m_share_locks[static_cast<std::size_t>(data) % kLockCount].lock();
    }

    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Client*>(user)->m_share_locks[static_cast<std::size_t>(data) % kLockCount].unlock();
    }

    CURL* acquire() {
        {
            std::lock_guard guard(m_pool_mutex);
            if (!m_idle.empty()) {
                CURL* handle = m_idle.back();
                m_idle.pop_back();
                return handle;
            }
        }
        CURL* handle = curl_easy_init();
        if (handle != nullptr && m_share != nullptr) {
            curl_easy_setopt(handle, CURLOPT_SHARE, m_share);
        }
        return handle;
    }

    void release(CURL* handle) {
        // Reset forgets the options of the last request but keeps the handle's
        // live connections, its caches and its share.
        curl_easy_reset(handle);
        std::lock_guard guard(m_pool_mutex);
        if (m_idle.size() < kMaxIdleHandles) {
            m_idle.push_back(handle);
            return;
        }
        curl_easy_cleanup(handle);
    }

    Result<FetchResponse> perform_with(CURL* handle, const FetchRequest& request) {
        auto headers = build_header_list(request);
        if (!headers) {
            return Error{headers.error()};
        }
        Transfer transfer;
        char detail[CURL_ERROR_SIZE] = {};

        curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, m_options.max_redirects);
        // An empty proxy turns off the environment's proxy variables as well.
        curl_easy_setopt(handle, CURLOPT_PROXY, m_options.proxy.c_str());
        // Set, even if empty, so that `no_proxy` of the environment is not read either.
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
        // Worker threads must not get signals from name resolution time-outs.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        // Every encoding the library can undo is offered and undone, so the body
        // reaches the views as the resource's bytes.
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(handle, CURLOPT_USERAGENT, "lumecta/" LUMECTA_VERSION);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers->get());
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
        if (request.timeout) {
            // `long` is 32 bits on Windows; longer time-outs are as good as none.
            const auto millis = std::min<int64_t>(request.timeout->count(), std::numeric_limits<long>::max());
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(millis));
        }
        set_method_and_body(handle, request);

        const CURLcode code = curl_easy_perform(handle);
        if (code != CURLE_OK) {
            long os_errno = 0;
            curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
            return make_error(network_error(code, detail, os_errno, transfer));
        }
        FetchResponse response;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
        const std::string_view standard = reason_phrase(response.status);
        response.status_text = standard.empty() ? transfer.reason : std::string(standard);
        response.headers = std::move(transfer.headers);
        response.body = std::move(transfer.body);
        return response;
    }

    static void set_method_and_body(CURL* handle, const FetchRequest& request) {
        const std::string& method = request.method;
        if (request.body) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
            // A POST stays unnamed so that a 301, 302 or 303 turns it into a GET as
            // browsers do; other methods are kept across redirects.
            if (method != "POST") {
                curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
            return;
        }
        if (method == "GET") {
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        } else if (method == "POST" || method == "PUT" || method == "PATCH") {
            // These announce an empty body ("Content-Length: 0"), which some
            // servers insist on.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
            if (method != "POST") {
                curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
        } else {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    }

    static constexpr std::size_t kLockCount = 16;

    HttpClientOptions m_options;
    CURLSH* m_share = nullptr;
    std::array<std::mutex, kLockCount> m_share_locks;
    std::mutex m_pool_mutex;
    std::vector<CURL*> m_idle;
};

// The library (and its TLS stack) is set up by the first request, not at start,
// so that a window that never goes online costs nothing for it.
HttpClients::HttpClients(HttpClientOptions options) : m_options(std::move(options)) {}

HttpClients::~HttpClients() = default;

std::shared_ptr<HttpClients::Client> HttpClients::client_for(const std::string& window_label) {
    std::lock_guard guard(m_mutex);
    auto& client = m_clients[window_label];
    if (!client) {
        client = std::make_shared<Client>(m_options);
    }
    return client;
}

Result<FetchResponse> HttpClients::perform(const std::string& window_label, const FetchRequest& request) {
    if (auto checked = check_url(request.url); !checked) {
        return Error{checked.error()};
    }
    init_curl_once();
    // The shared pointer keeps the client alive even if its window is forgotten
    // while this request runs.
    const auto client = client_for(window_label);
    return client->perform(request);
}

void HttpClients::forget(const std::string& window_label) {
    std::lock_guard guard(m_mutex);
    m_clients.erase(window_label);
}

std::size_t HttpClients::client_count() const {
    std::lock_guard guard(m_mutex);
    return m_clients.size();
}

Result<nlohmann::json> http_fetch(HttpClients& clients, const std::string& window_label,
                                  const nlohmann::json& args) {
    auto request = parse_fetch_args(args);
    if (!request) {
        return Error{request.error()};
    }
    auto response = clients.perform(window_label, *request);
    if (!response) {
        return Error{response.error()};
    }
    nlohmann::json headers = nlohmann::json::array();
    for (auto& [name, value] : response->headers) {
        headers.push_back(nlohmann::json::array({std::move(name), std::move(value)}));
    }
    return nlohmann::json{{"status", response->status},
                          {"statusText", std::move(response->status_text)},
                          {"headers", std::move(headers)},
                          {"body", base64_encode(response->body)}};
}

}  // namespace lumecta::http
