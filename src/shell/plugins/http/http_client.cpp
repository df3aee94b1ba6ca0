#include "shell/plugins/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <future>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "common/utf8.h"
#include "platform/os_error.h"
#include "common/base64.h"

namespace lumecta::http {
namespace {

constexpr const char* kNetworkErrorPrefix = "failed to execute API: Network Error: ";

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
struct Collected {
    std::string body;
    HeaderList headers;
    std::string reason;
    bool out_of_memory = false;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* collected = static_cast<Collected*>(user);
    const size_t length = size * count;
    // The library hands over decoded bytes a small buffer at a time, so stopping
    // here also stops a compressed reply that would inflate without bound.
    if (length > kMaxResponseBytes - collected->body.size()) {
        collected->too_large = true;
        return 0;
    }
    try {
        collected->body.append(data, length);
    } catch (const std::bad_alloc&) {
        // Stops the transfer instead of ending the process.
        collected->out_of_memory = true;
        return 0;
    }
    return length;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Collected*>(user);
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

std::string too_large_text() {
    return std::string(kNetworkErrorPrefix) + "Io Error: the response is larger than " +
           std::to_string(kMaxResponseBytes >> 20) + " MB, the most a request accepts";
}

std::string network_error(CURLcode code, const char* detail, long os_errno, const Collected& transfer) {
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return kTimedOutText;
    }
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return too_large_text();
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

// What one window's requests share: resolved names, TLS sessions and the
// cache of live connections. Only the network thread uses a share while
// transfers run, so it needs no locks.
class HttpClients::Client {
public:
    Client() : m_share(curl_share_init()) {
        if (m_share != nullptr) {
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        }
    }
    // Closes the window's idle connections. Every transfer that used the share
    // holds this object, so none is left when this runs.
    ~Client() {
        if (m_share != nullptr) {
            curl_share_cleanup(m_share);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    CURLSH* share() const { return m_share; }

private:
    CURLSH* m_share;
};

namespace {

// One request from its start to its outcome.
struct Transfer {
    // Declared first so that it goes last: the handle is cleaned up (in the
    // destructor's body) before its share may go with the client.
    std::shared_ptr<HttpClients::Client> client;
    CURL* handle = nullptr;
    FetchRequest request;
    Slist header_list;
    Collected collected;
    char detail[CURL_ERROR_SIZE] = {};
    FetchDone done;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (handle != nullptr) {
            curl_easy_cleanup(handle);
        }
    }

    // Answers the caller once. The callback carries the reply to its view; a
    // throwing callback must not end the network thread.
    void finish(Result<FetchResponse> outcome) {
        if (!done) {
            return;
        }
        FetchDone callback = std::move(done);
        done = nullptr;
        try {
            callback(std::move(outcome));
        } catch (...) {
        }
    }

    Result<FetchResponse> outcome(CURLcode code) {
        if (code != CURLE_OK) {
            long os_errno = 0;
            curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
            return make_error(network_error(code, detail, os_errno, collected));
        }
        FetchResponse response;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
        const std::string_view standard = reason_phrase(response.status);
        response.status_text = standard.empty() ? collected.reason : std::string(standard);
        response.headers = std::move(collected.headers);
        response.body = std::move(collected.body);
        return response;
    }
};

void set_method_and_body(CURL* handle, const FetchRequest& request) {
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

// Makes the transfer handle of `transfer` ready to run.
Status prepare(Transfer& transfer, const HttpClientOptions& options) {
    auto headers = build_header_list(transfer.request);
    if (!headers) {
        return Error{headers.error()};
    }
    transfer.header_list = std::move(*headers);
    transfer.handle = curl_easy_init();
    if (transfer.handle == nullptr) {
        return make_error("failed to execute API: could not create an HTTP transfer");
    }
    CURL* handle = transfer.handle;
    const FetchRequest& request = transfer.request;
    if (transfer.client->share() != nullptr) {
        curl_easy_setopt(handle, CURLOPT_SHARE, transfer.client->share());
    }
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options.max_redirects);
    // An empty proxy turns off the environment's proxy variables as well.
    curl_easy_setopt(handle, CURLOPT_PROXY, options.proxy.c_str());
    // Set, even if empty, so that `no_proxy` of the environment is not read either.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    // The network thread must not get signals from name resolution time-outs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Every encoding the library can undo is offered and undone, so the body
    // reaches the views as the resource's bytes.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    // A declared length past the cap fails before any byte is kept.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBytes));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "lumecta/" LUMECTA_VERSION);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.header_list.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.detail);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer.collected);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer.collected);
    // `long` is 32 bits on Windows; longer time-outs are as good as none.
    const auto millis = std::min<int64_t>(request.timeout.value_or(options.default_timeout).count(),
                                          std::numeric_limits<long>::max());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(millis));
    set_method_and_body(handle, request);
    return ok_status();
}

}  // namespace

// The network thread: one multi handle drives every transfer of every window,
// so a request waiting on a slow peer costs a socket, not a thread.
class HttpClients::Engine {
public:
    Engine() : m_multi(curl_multi_init()) {
        if (m_multi != nullptr) {
            m_thread = std::thread([this] { run(); });
        }
    }

    ~Engine() { stop(); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Hands `transfer` to the network thread, or finishes it at once when the
    // engine cannot take it.
    void submit(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard guard(m_mutex);
            if (m_multi != nullptr && !m_stopping) {
                m_incoming.push_back(std::move(transfer));
                // Under the lock, so that stop() cannot clean the multi handle up meanwhile.
                curl_multi_wakeup(m_multi);
                return;
            }
        }
        transfer->finish(make_error(m_multi == nullptr
                                        ? std::string("failed to execute API: could not start the HTTP client")
                                        : std::string(kCancelledText)));
    }

    // Cancels every transfer and joins the thread; later submissions are cancelled at once.
    void stop() {
        {
            std::lock_guard guard(m_mutex);
            if (m_stopping) {
                return;
            }
            m_stopping = true;
        }
        if (m_thread.joinable()) {
            curl_multi_wakeup(m_multi);
            m_thread.join();
        }
        if (m_multi != nullptr) {
            curl_multi_cleanup(m_multi);
        }
    }

private:
    void run() {
        std::map<CURL*, std::unique_ptr<Transfer>> active;
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            bool stopping = false;
            {
                std::lock_guard guard(m_mutex);
                incoming.swap(m_incoming);
                stopping = m_stopping;
            }
            if (stopping) {
                cancel(active, incoming);
                return;
            }
            for (auto& transfer : incoming) {
                CURL* handle = transfer->handle;
                if (curl_multi_add_handle(m_multi, handle) != CURLM_OK) {
                    transfer->finish(make_error("failed to execute API: could not start the HTTP transfer"));
                    continue;
                }
                active.emplace(handle, std::move(transfer));
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                auto found = active.find(message->easy_handle);
                if (found == active.end()) {
                    continue;
                }
                std::unique_ptr<Transfer> transfer = std::move(found->second);
                active.erase(found);
                const CURLcode code = message->data.result;
                curl_multi_remove_handle(m_multi, transfer->handle);
                transfer->finish(transfer->outcome(code));
            }
            // Wakes for socket activity, a transfer's timer, a new request or stop().
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
    }

    void cancel(std::map<CURL*, std::unique_ptr<Transfer>>& active,
                std::vector<std::unique_ptr<Transfer>>& incoming) {
        for (auto& [handle, transfer] : active) {
            curl_multi_remove_handle(m_multi, handle);
            transfer->finish(make_error(kCancelledText));
        }
        active.clear();
        for (auto& transfer : incoming) {
            transfer->finish(make_error(kCancelledText));
        }
        incoming.clear();
        // Requests that arrived while these were cancelled; none can come after
        // them, since submit() refuses once m_stopping is set.
        std::vector<std::unique_ptr<Transfer>> late;
        {
            std::lock_guard guard(m_mutex);
            late.swap(m_incoming);
        }
        for (auto& transfer : late) {
            transfer->finish(make_error(kCancelledText));
        }
    }

    CURLM* m_multi;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Transfer>> m_incoming;
    bool m_stopping = false;
    std::thread m_thread;
};

// The library (and its TLS stack) is set up by the first request, not at start,
// so that a window that never goes online costs nothing for it.
HttpClients::HttpClients(HttpClientOptions options) : m_options(std::move(options)) {}

HttpClients::~HttpClients() { shutdown(); }

std::shared_ptr<HttpClients::Client> HttpClients::client_for(const std::string& window) {
    std::lock_guard guard(m_mutex);
    auto& client = m_clients[window];
    if (!client) {
        client = std::make_shared<Client>();
    }
    return client;
}

void HttpClients::start(const std::string& window, FetchRequest request, FetchDone done) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    if (auto checked = check_url(transfer->request.url); !checked) {
        transfer->finish(Error{checked.error()});
        return;
    }
    init_curl_once();
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard guard(m_mutex);
        if (m_stopped) {
            transfer->finish(make_error(kCancelledText));
            return;
        }
        if (!m_engine) {
            m_engine = std::make_shared<Engine>();
        }
        engine = m_engine;
    }
    // The shared pointer keeps the client alive even if its window is forgotten
    // while this request runs.
    transfer->client = client_for(window);
    if (auto prepared = prepare(*transfer, m_options); !prepared) {
        transfer->finish(Error{prepared.error()});
        return;
    }
    engine->submit(std::move(transfer));
}

Result<FetchResponse> HttpClients::perform(const std::string& window, const FetchRequest& request) {
    std::promise<Result<FetchResponse>> promise;
    auto outcome = promise.get_future();
    start(window, request, [&promise](Result<FetchResponse> result) { promise.set_value(std::move(result)); });
    return outcome.get();
}

void HttpClients::forget(const std::string& window) {
    std::shared_ptr<Client> client;
    std::lock_guard guard(m_mutex);
    if (auto found = m_clients.find(window); found != m_clients.end()) {
        client = std::move(found->second);
        m_clients.erase(found);
    }
}

std::size_t HttpClients::client_count() const {
    std::lock_guard guard(m_mutex);
    return m_clients.size();
}

void HttpClients::shutdown() {
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard guard(m_mutex);
        m_stopped = true;
        engine = std::move(m_engine);
    }
    // Stopped outside the lock: the cancelled requests' callbacks may start or
    // forget requests of their own.
    if (engine) {
        engine->stop();
    }
}

namespace {

nlohmann::json response_json(FetchResponse& response) {
    nlohmann::json headers = nlohmann::json::array();
    for (auto& [name, value] : response.headers) {
        headers.push_back(nlohmann::json::array({std::move(name), std::move(value)}));
    }
    return nlohmann::json{{"status", response.status},
                          {"statusText", std::move(response.status_text)},
                          {"headers", std::move(headers)},
                          {"body", base64_encode(response.body)}};
}

}  // namespace

void http_fetch(HttpClients& clients, const std::string& window, const nlohmann::json& args,
                std::function<void(Result<nlohmann::json>)> done) {
    auto request = parse_fetch_args(args);
    if (!request) {
        done(Error{request.error()});
        return;
    }
    clients.start(window, std::move(*request), [done = std::move(done)](Result<FetchResponse> response) {
        if (!response) {
            done(Error{response.error()});
            return;
        }
        Result<nlohmann::json> answer = make_error("failed to execute API: the response is too large to hold in memory");
        try {
            answer = response_json(*response);
        } catch (const std::bad_alloc&) {
        }
        done(std::move(answer));
    });
}

Result<nlohmann::json> http_fetch(HttpClients& clients, const std::string& window, const nlohmann::json& args) {
    std::promise<Result<nlohmann::json>> promise;
    auto outcome = promise.get_future();
    http_fetch(clients, window, args,
               [&promise](Result<nlohmann::json> result) { promise.set_value(std::move(result)); });
    return outcome.get();
}

}  // namespace lumecta::http
