#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumecta::test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived on the wire.
struct ReceivedRequest {
    std::string method;
    std::string target;
    HeaderPairs headers;
    std::string body;

    // The first value of a header, names compared without case; empty if absent.
    std::string header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

// What the server answers; Content-Length is added unless the headers carry one.
struct CannedResponse {
    int status = 200;
    std::string reason = "OK";
    HeaderPairs headers;
    std::string body;
    // Waited before answering, to let a client's time-out run out.
    std::chrono::milliseconds delay{0};
};

// A small HTTP/1.1 server on an ephemeral 127.0.0.1 port, for testing the HTTP
// client against real sockets. Connections are kept alive between requests, so
// tests can see whether a client reuses them. Requests must carry their body with
// Content-Length. Stops and joins its threads when destroyed.
class HttpTestServer {
public:
    using Handler = std::function<CannedResponse(const ReceivedRequest&)>;

    explicit HttpTestServer(Handler handler);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const;
    // Connections accepted so far.
    std::size_t connection_count() const;
    std::vector<ReceivedRequest> requests() const;

private:
    void accept_loop();
    void serve_connection(int fd);
    bool wait_while_running(std::chrono::milliseconds delay);

    Handler m_handler;
    int m_listen_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_stop_signal;
    std::vector<ReceivedRequest> m_requests;
    std::vector<std::thread> m_connection_threads;
    std::size_t m_connections = 0;
    std::thread m_accept_thread;
};

// A loopback port on which nothing listens at the moment of the call.
uint16_t unused_loopback_port();

}  // namespace lumecta::test

namespace lumecta::test {

// A TCP listener on 127.0.0.1 that answers every connection with fixed bytes,
// without reading a request, and closes it: for peers that do not speak HTTP.
class RawReplyServer {
public:
    explicit RawReplyServer(std::string reply);
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    uint16_t port() const { return m_port; }

private:
    std::string m_reply;
    int m_listen_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace lumecta::test

namespace lumecta::test {

// A TCP listener on 127.0.0.1 that never accepts: connections complete in the
// kernel's backlog and requests are sent, but no byte ever comes back, like a
// server that hangs.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const;

private:
    int m_listen_fd = -1;
    uint16_t m_port = 0;
};

}  // namespace lumecta::test
