/*
 * Runs small loopback HTTP/1.1 servers for tests. HttpTestServer accepts on a background thread
 * and gives each connection its own thread, which parses requests, records them under the mutex,
 * and answers with the handler's canned response until the client sends Connection: close.
 * RawReplyServer writes one fixed byte string per connection and closes it; SilentServer listens
 * but never accepts. Socket waits are polls of 50 ms that recheck the stopping flag, so
 * destructors can set it and join every thread.
 */
#include "unit/support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace lumecta::test {
namespace {

// Bounds how long a thread may keep waiting on a socket after stopping is set.
constexpr auto kPollSlice = std::chrono::milliseconds(50);

// Characters pass through unsigned char before tolower, as the C library requires.
// "content-length" matches "Content-Length".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Only spaces and tabs are stripped from both ends.
std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

// Port 0 lets the kernel choose a free port. Failures throw runtime_error, and a failed bind
// closes the socket first.
int bind_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    return fd;
}

// Reads back the port the kernel actually assigned.
uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

// Returns the first header whose name matches without regard to case, or an empty string, so a
// missing header and an empty one look the same.
std::string ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_case(key, name)) return value;
    }
    return {};
}

// Lets tests tell a header sent twice from one sent once.
std::size_t ReceivedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& header) {
        return equals_ignoring_case(header.first, name);
    }));
}

// The port is read after bind, and the accept thread starts last, so accept_loop sees a listening
// socket.
HttpTestServer::HttpTestServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen_fd = bind_loopback(0);
    if (::listen(m_listen_fd, 64) != 0) {
        ::close(m_listen_fd);
        throw std::runtime_error("listen failed");
    }
    m_port = bound_port(m_listen_fd);
    m_accept_thread = std::thread([this] { accept_loop(); });
}

// The flag is set under the mutex so a thread in wait_while_running cannot check it and then miss
// the notify. The accept thread is joined first, so the connection thread list no longer grows
// while it is walked.
HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_stop_signal.notify_all();
    m_accept_thread.join();
    // No new connection threads start once the accept loop has ended.
    for (auto& thread : m_connection_threads) thread.join();
    ::close(m_listen_fd);
}

std::string HttpTestServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::size_t HttpTestServer::connection_count() const {
    std::lock_guard guard(m_mutex);
    return m_connections;
}

std::vector<ReceivedRequest> HttpTestServer::requests() const {
    std::lock_guard guard(m_mutex);
    return m_requests;
}

// True when the whole delay passed, false when stopping cut it short.
bool HttpTestServer::wait_while_running(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_mutex);
    return !m_stop_signal.wait_for(lock, delay, [this] { return m_stopping.load(); });
}

// A poll timeout or error just rechecks the flag. Each thread is appended under the mutex that the
// count uses.
void HttpTestServer::accept_loop() {
    while (!m_stopping) {
        pollfd entry{m_listen_fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(kPollSlice.count())) <= 0) continue;
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard guard(m_mutex);
        ++m_connections;
        m_connection_threads.emplace_back([this, fd] {
            serve_connection(fd);
            ::close(fd);
        });
    }
}

void HttpTestServer::serve_connection(int fd) {
    std::string buffer;
    // Reads more bytes into `buffer`; false when the peer closed or we stop.
    const auto read_more = [&]() {
        char chunk[16384];
        while (!m_stopping) {
            pollfd entry{fd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(kPollSlice.count()));
            if (ready < 0) return false;
            if (ready == 0) continue;
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            // A recv of 0 means the peer closed.
            if (got <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        return false;
    };

    while (!m_stopping) {
        std::size_t header_end;
        // The head ends at the first blank line, which may take several reads to arrive.
        while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more()) return;
        }
        ReceivedRequest request;
        const std::string head = buffer.substr(0, header_end);
        // Only the head and its 4-byte terminator are erased; what follows stays for the body or a
        // pipelined next request.
        buffer.erase(0, header_end + 4);

        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const auto first_space = request_line.find(' ');
        const auto second_space = request_line.find(' ', first_space + 1);
        request.method = request_line.substr(0, first_space);
        // For "GET /a HTTP/1.1" the method is "GET" and the target is "/a".
        request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
        // Each later line holding a colon becomes a header, its name kept as sent and its value
        // trimmed. Lines without a colon are skipped.
        while (line_end != std::string::npos) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos
                                                                                      : line_end - start);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                request.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
            }
        }
        const std::string length_text = request.header("Content-Length");
        // With no Content-Length the request has no body.
        const std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
        while (buffer.size() < length) {
            if (!read_more()) return;
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);

        {
            std::lock_guard guard(m_mutex);
            // The request is recorded before the handler and any delay run, so requests() lists it
            // even when no reply is ever sent.
            m_requests.push_back(request);
        }
        const CannedResponse response = m_handler(request);
        // When stopping interrupts the delay, the connection ends without a reply.
        if (response.delay.count() > 0 && !wait_while_running(response.delay)) return;

        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        bool has_length = false;
        for (const auto& [name, value] : response.headers) {
            has_length = has_length || equals_ignoring_case(name, "Content-Length");
            out += name + ": " + value + "\r\n";
        }
        // Content-Length is added unless the handler set one. A HEAD reply keeps the header but
        // has no body.
        if (!has_length) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        out += "\r\n";
        if (request.method != "HEAD") out += response.body;

        std::size_t sent = 0;
        // send may write part of the data, so it loops. MSG_NOSIGNAL turns a closed peer into an
        // error instead of SIGPIPE.
        while (sent < out.size()) {
            const ssize_t wrote = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) return;
            sent += static_cast<std::size_t>(wrote);
        }
        // Any other Connection value keeps the connection open for the next request.
        if (equals_ignoring_case(request.header("Connection"), "close")) return;
    }
}

uint16_t unused_loopback_port() {
    // Binding without listening reserves nothing once closed; a connection to the
    // port is then refused.
    const int fd = bind_loopback(0);
    const uint16_t port = bound_port(fd);
    ::close(fd);
    return port;
}

}  // namespace lumecta::test

namespace lumecta::test {

// Each connection gets the whole reply, or nothing when it is empty. Shutting the write side then
// gives the client end of file after those bytes.
RawReplyServer::RawReplyServer(std::string reply) : m_reply(std::move(reply)) {
    m_listen_fd = bind_loopback(0);
    if (::listen(m_listen_fd, 16) != 0) {
        ::close(m_listen_fd);
        throw std::runtime_error("listen failed");
    }
    m_port = bound_port(m_listen_fd);
    m_thread = std::thread([this] {
        while (!m_stopping) {
            pollfd entry{m_listen_fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(kPollSlice.count())) <= 0) continue;
            const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (!m_reply.empty()) ::send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            // Give the peer a moment to read before the socket goes away, so it
            // sees the bytes rather than a reset.
            pollfd peer{fd, POLLIN, 0};
            ::poll(&peer, 1, 200);
            ::close(fd);
        }
    });
}

RawReplyServer::~RawReplyServer() {
    // The thread notices the flag within one poll slice.
    m_stopping = true;
    m_thread.join();
    ::close(m_listen_fd);
}

}  // namespace lumecta::test

namespace lumecta::test {

// Never accepts, so clients can connect through the listen backlog but nothing is ever read or
// answered, and a client waits until its own timeout.
SilentServer::SilentServer() {
    m_listen_fd = bind_loopback(0);
    if (::listen(m_listen_fd, 64) != 0) {
        ::close(m_listen_fd);
        throw std::runtime_error("listen failed");
    }
    m_port = bound_port(m_listen_fd);
}

SilentServer::~SilentServer() { ::close(m_listen_fd); }

std::string SilentServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

}  // namespace lumecta::test
