#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace lumecta::test {

// A raw loopback connection, for requests no well-behaved client would send.
class RawConnection {
public:
    explicit RawConnection(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    bool send_text(const std::string& text) {
        // MSG_NOSIGNAL keeps a send to a peer that has already closed from raising SIGPIPE; a
        // partial send also counts as failure.
        return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Everything the server sends until it closes the connection or `limit` passes;
    // `closed` tells which.
    std::string read_until_closed(std::chrono::milliseconds limit, bool& closed) {
        std::string received;
        auto until = std::chrono::steady_clock::now() + limit;
        closed = false;
        while (std::chrono::steady_clock::now() < until) {
            pollfd fd{m_fd, POLLIN, 0};
            // Waits in 50 ms slices so the deadline is rechecked; a silent peer makes the call
            // last about `limit`, plus at most one slice.
            if (::poll(&fd, 1, 50) <= 0) continue;
            char buffer[4096];
            ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            // An orderly close (0) and a receive error both end the read as closed.
            if (got <= 0) {
                closed = true;
                break;
            }
            received.append(buffer, static_cast<std::size_t>(got));
        }
        return received;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

}  // namespace lumecta::test
