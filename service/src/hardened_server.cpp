#include "hardened_server.h"

#include <httplib.h>

#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace lumecta::service {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Head fields and request line beyond the body limit: generous for any real client.
constexpr std::size_t kHeadAllowance = 64 * 1024;

// Waits until the socket is ready for `events` or the time runs out. A signal that
// interrupts the wait only restarts it with what is left.
bool wait_for(int sock, short events, SteadyClock::time_point until) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
        if (left <= 0) return false;
        pollfd fd{sock, events, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready > 0) return (fd.revents & (events | POLLHUP | POLLERR)) != 0;
        if (ready < 0 && errno != EINTR) return false;
    }
}

std::pair<std::string, int> address_text(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return {"", 0};
    }
    return {host, std::atoi(port)};
}

void close_connection(int sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

// Keep-alive connections between two requests, watched by one thread, so that a client
// holding its connection open (a desktop app between two recognitions, a proxy keeping
// connections to this instance) costs a file descriptor and not a worker. Workers only
// take connections whose next request has begun to arrive; a worker waiting for it
// instead would leave every connection beyond the worker count unserved until one of
// the waiting ones went quiet for the whole keep-alive time.
class IdleConnections {
public:
    explicit IdleConnections(std::size_t capacity) : m_capacity(capacity) {}
    ~IdleConnections() { stop(); }
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // Starts watching; `resume` of a parked connection is handed to `workers`.
    void start(httplib::TaskQueue* workers) {
        std::lock_guard lock(m_mutex);
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_epoll < 0 || m_wake < 0) {
            // Without a watcher every connection simply waits in its worker.
            if (m_epoll >= 0) ::close(m_epoll);
            if (m_wake >= 0) ::close(m_wake);
            m_epoll = m_wake = -1;
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_wake;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
        m_workers = workers;
        m_stopping = false;
        m_thread = std::thread([this] { watch(); });
    }

    // Hands `sock` over until its next request begins (or the client closes it), then
    // runs `resume` on a worker; closes it when nothing arrives before `until`. False
    // when the watcher is full or not running: the caller keeps the connection.
    bool park(int sock, SteadyClock::time_point until, std::function<void()> resume) {
        std::lock_guard lock(m_mutex);
        if (!m_workers || m_stopping || m_parked.size() >= m_capacity) return false;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        event.data.fd = sock;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, sock, &event) != 0) return false;
        const bool soonest = m_deadlines.empty() || until < m_deadlines.begin()->first;
        m_parked[sock] = Parked{until, std::move(resume)};
        m_deadlines.emplace(until, sock);
        if (soonest) wake();
        return true;
    }

    // Stops watching and closes every connection still waiting.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_thread.joinable()) return;
            m_stopping = true;
            wake();
        }
        m_thread.join();
        std::lock_guard lock(m_mutex);
        for (auto& [sock, parked] : m_parked) close_connection(sock);
        m_parked.clear();
        m_deadlines.clear();
        ::close(m_epoll);
        ::close(m_wake);
        m_epoll = m_wake = -1;
        m_workers = nullptr;
    }

private:
    struct Parked {
        SteadyClock::time_point until;
        std::function<void()> resume;
    };

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    }

    // Removes `sock` from the watch; the caller holds the lock.
    std::function<void()> take(int sock) {
        auto found = m_parked.find(sock);
        if (found == m_parked.end()) return {};
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, sock, nullptr);
        m_deadlines.erase({found->second.until, sock});
        std::function<void()> resume = std::move(found->second.resume);
        m_parked.erase(found);
        return resume;
    }

    void watch() {
        constexpr int kBatch = 256;
        epoll_event events[kBatch];
        for (;;) {
            int timeout_ms = 1000;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping) return;
                if (!m_deadlines.empty()) {
                    auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadlines.begin()->first -
                                                                            SteadyClock::now());
                    timeout_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
                }
            }
            const int ready = ::epoll_wait(m_epoll, events, kBatch, timeout_ms);
            std::vector<std::function<void()>> resumed;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping) return;
                for (int i = 0; i < ready; ++i) {
                    if (events[i].data.fd == m_wake) {
                        std::uint64_t count;
                        [[maybe_unused]] auto got = ::read(m_wake, &count, sizeof count);
                        continue;
                    }
                    if (auto resume = take(events[i].data.fd)) resumed.push_back(std::move(resume));
                }
                const auto now = SteadyClock::now();
                while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
                    const int sock = m_deadlines.begin()->second;
                    take(sock);
                    close_connection(sock);
                }
                // Handed on under the lock, so that stop() cannot let the workers go
                // while a connection is on its way to them.
                for (auto& resume : resumed) m_workers->enqueue(std::move(resume));
            }
        }
    }

    const std::size_t m_capacity;
    std::mutex m_mutex;
    int m_epoll = -1;
    int m_wake = -1;
    httplib::TaskQueue* m_workers = nullptr;
    bool m_stopping = false;
    std::map<int, Parked> m_parked;
    std::set<std::pair<SteadyClock::time_point, int>> m_deadlines;
    std::thread m_thread;
};

// The workers of a plain server together with its idle connections. Shutting down
// stops the watcher first (closing what is still idle), so nothing is handed to
// workers that have already gone.
class WorkersWithIdleConnections final : public httplib::TaskQueue {
public:
    WorkersWithIdleConnections(std::size_t threads, IdleConnections& idle) : m_pool(threads), m_idle(idle) {
        m_idle.start(&m_pool);
    }
    void enqueue(std::function<void()> fn) override { m_pool.enqueue(std::move(fn)); }
    void shutdown() override {
        m_idle.stop();
        m_pool.shutdown();
    }

private:
    httplib::ThreadPool m_pool;
    IdleConnections& m_idle;
};

// A connection's byte stream with deadlines on the request as a whole, where the
// library's own stream only limits each single wait. Each request's head must be
// complete `head_deadline` after it began, its body `body_deadline` after the head;
// a request that sends more than the body limit plus a head allowance is cut off,
// however its body is framed.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int sock, const ServerLimits& limits, std::chrono::seconds write_timeout)
        : m_sock(sock), m_limits(limits), m_write_timeout(write_timeout) {}

    void start_request() {
        m_deadline = SteadyClock::now() + m_limits.head_deadline;
        m_request_bytes = 0;
        m_head_read = false;
    }
    void head_complete() {
        m_deadline = SteadyClock::now() + m_limits.body_deadline;
        m_head_read = true;
    }
    void close_after_reply() { m_close_after_reply = true; }
    // A request that ran out of time leaves the rest of its bytes unread, so its
    // connection ends with the answer, as after a refusal; so does a head that could
    // not be read, since what follows it cannot be taken for the next request.
    bool closing() const { return m_close_after_reply || m_timed_out || !m_head_read; }
    bool has_buffered() const { return m_next < m_end; }

    bool is_readable() const override { return has_buffered() || wait_for(m_sock, POLLIN, m_deadline); }
    bool is_writable() const override { return wait_for(m_sock, POLLOUT, SteadyClock::now() + m_write_timeout); }

    ssize_t read(char* out, size_t size) override {
        if (!has_buffered()) {
            if (m_request_bytes >= m_limits.max_body_bytes + kHeadAllowance) return -1;
            if (!wait_for(m_sock, POLLIN, m_deadline)) {
                m_timed_out = SteadyClock::now() >= m_deadline;
                return -1;
            }
            ssize_t got;
            do {
                got = ::recv(m_sock, m_buffer, sizeof m_buffer, 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return got < 0 ? -1 : 0;
            m_request_bytes += static_cast<std::size_t>(got);
            m_next = 0;
            m_end = static_cast<std::size_t>(got);
        }
        std::size_t count = std::min(size, m_end - m_next);
        std::memcpy(out, m_buffer + m_next, count);
        m_next += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* data, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t sent;
        do {
            sent = ::send(m_sock, data, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        std::tie(ip, port) = address_text(address, length);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        std::tie(ip, port) = address_text(address, length);
    }
    socket_t socket() const override { return m_sock; }

private:
    int m_sock;
    const ServerLimits& m_limits;
    std::chrono::seconds m_write_timeout;
    SteadyClock::time_point m_deadline = SteadyClock::now();
    std::size_t m_request_bytes = 0;
    bool m_close_after_reply = false;
    bool m_timed_out = false;
    bool m_head_read = true;
    char m_buffer[4096];
    std::size_t m_next = 0;
    std::size_t m_end = 0;
};

// The stream of the request this thread is serving, so that the refusal of a body
// can end its connection: the body it did not read must not be taken for the next
// request.
thread_local DeadlineStream* t_current_stream = nullptr;

class DeadlineServer final : public httplib::Server {
public:
    explicit DeadlineServer(const ServerLimits& limits) : m_limits(limits), m_idle(limits.max_idle_connections) {}

    // The task queue to give the library: the workers, and the idle watcher beside them.
    httplib::TaskQueue* make_workers(std::size_t threads) { return new WorkersWithIdleConnections(threads, m_idle); }

private:
    // A refusal leaves the client's body unread. Closing at once would make the kernel
    // reset the connection, and a client still sending could lose the refusal with it;
    // so the server stops writing and reads what still arrives for a short while, until
    // the client has read the answer and closed its side.
    void linger_after_refusal(int sock) const {
        ::shutdown(sock, SHUT_WR);
        const auto until = SteadyClock::now() + std::chrono::milliseconds(1000);
        std::size_t drained = 0;
        char sink[16384];
        while (drained < m_limits.max_body_bytes + kHeadAllowance && wait_for(sock, POLLIN, until)) {
            ssize_t got = ::recv(sock, sink, sizeof sink, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            drained += static_cast<std::size_t>(got);
        }
    }

    // Replaces the library's per-connection loop: the same keep-alive rules, with
    // the request read through a DeadlineStream, and the wait between two requests
    // left to the idle watcher.
    bool process_and_close_socket(socket_t sock) override {
        serve(sock, keep_alive_max_count_);
        return true;
    }

    // Serves the requests of a connection that has `left` more to carry.
    void serve(int sock, std::size_t left) {
        DeadlineStream stream(sock, m_limits, std::chrono::seconds(write_timeout_sec_));
        t_current_stream = &stream;
        for (; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
            if (!stream.has_buffered() && !wait_for(sock, POLLIN, SteadyClock::now() + kIdleGrace)) {
                const auto until = SteadyClock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
                if (m_idle.park(sock, until, [this, sock, left] { serve(sock, left); })) {
                    t_current_stream = nullptr;
                    return;
                }
                if (!wait_for(sock, POLLIN, until)) break;
            }
            stream.start_request();
            bool connection_closed = false;
            const bool served = process_request(stream, left == 1, connection_closed,
                                                [&stream](httplib::Request&) { stream.head_complete(); });
            if (!served || connection_closed || stream.closing()) break;
        }
        t_current_stream = nullptr;
        if (stream.closing()) linger_after_refusal(sock);
        close_connection(sock);
    }

    // How long a worker waits for the next request itself before it hands the
    // connection to the idle watcher: a client sending its requests back to back
    // is served without the detour.
    static constexpr std::chrono::milliseconds kIdleGrace{2};

    ServerLimits m_limits;
    IdleConnections m_idle;
};

// The status that refuses a request's body before any of it is read, or 0. Bodies are
// only ever sent whole with a Content-Length by our clients; a chunked or compressed
// body would be buffered or inflated by the library without a limit, and a body
// announced larger than the limit would be read only to be thrown away.
int body_refusal(const httplib::Request& req, std::size_t max_body_bytes) {
    if (req.has_header("Transfer-Encoding")) return 411;
    std::string encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity") return 415;
    std::string length = req.get_header_value("Content-Length");
    if (!length.empty()) {
        errno = 0;
        char* end = nullptr;
        unsigned long long announced = std::strtoull(length.c_str(), &end, 10);
        if (errno == ERANGE || announced > max_body_bytes) return 413;
    }
    return 0;
}

void refuse_body(httplib::Response& res, int status) {
    res.status = status;
    res.set_header("Connection", "close");
    if (t_current_stream) t_current_stream->close_after_reply();
}

void reuse_address_only(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

Result<std::unique_ptr<httplib::Server>> make_hardened_server(const ListenConfig& listen,
                                                              const ServerLimits& limits) {
    std::unique_ptr<httplib::Server> server;
    if (!listen.tls_certificate.empty() || !listen.tls_private_key.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(listen.tls_certificate.c_str(),
                                                        listen.tls_private_key.c_str());
        if (!tls->is_valid()) return make_error("cannot load the TLS certificate or key");
        server = std::move(tls);
    }
    std::size_t threads = std::max<std::size_t>(limits.worker_threads, 1);
    if (server) {
        server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    } else {
        auto plain = std::make_unique<DeadlineServer>(limits);
        DeadlineServer* raw = plain.get();
        plain->new_task_queue = [raw, threads] { return raw->make_workers(threads); };
        // Only here: a TLS connection keeps its worker between requests, and the
        // library's small count is what hands that worker on to others.
        plain->set_keep_alive_max_count(std::max<std::size_t>(limits.keep_alive_requests, 1));
        server = std::move(plain);
    }
    server->set_payload_max_length(limits.max_body_bytes);
    const std::size_t max_body = limits.max_body_bytes;
    server->set_pre_routing_handler([max_body](const httplib::Request& req, httplib::Response& res) {
        int status = body_refusal(req, max_body);
        if (status == 0) return httplib::Server::HandlerResponse::Unhandled;
        refuse_body(res, status);
        return httplib::Server::HandlerResponse::Handled;
    });
    // A client that asks before sending its body hears the refusal instead of
    // "100 Continue".
    server->set_expect_100_continue_handler([max_body](const httplib::Request& req, httplib::Response& res) {
        int status = body_refusal(req, max_body);
        if (status == 0) return 100;
        refuse_body(res, status);
        return status;
    });
    server->set_tcp_nodelay(true);
    server->set_socket_options(reuse_address_only);
    return server;
}

Result<int> bind_hardened_server(httplib::Server& server, const ListenConfig& listen, const ServerLimits& limits) {
    // The library listens with a backlog of five; the socket is caught as it is made
    // so that its backlog can be raised once it listens.
    socket_t listening = INVALID_SOCKET;
    server.set_socket_options([&listening](socket_t sock) {
        reuse_address_only(sock);
        listening = sock;
    });
    int port = listen.port == 0 ? server.bind_to_any_port(listen.address)
                                : (server.bind_to_port(listen.address, listen.port) ? listen.port : -1);
    server.set_socket_options(reuse_address_only);
    if (port < 0) {
        return make_error("cannot listen on " + listen.address + ":" + std::to_string(listen.port) +
                          " (is another server using this port?)");
    }
    if (listening != INVALID_SOCKET) ::listen(listening, limits.listen_backlog);
    return port;
}

}  // namespace lumecta::service
