/*
 * Lets a second start of the program pass a request to the running copy over a Unix stream socket
 * placed beside the single-instance lock. listen_for_instances binds the socket with owner-only
 * permissions, notes its device and inode, and hands it to UnixListener. The listener's thread
 * accepts one peer at a time, checks that the peer runs as the same user, reads one request line
 * with a time-out, calls the handler, and answers ok or refused. send_to_instance connects,
 * retrying while nobody listens yet, writes the request line and waits for the answer. The
 * listener's destructor wakes the thread through a pipe, joins it, and removes the socket file
 * only if it is still the one it bound.
 */
#include "platform/instance_channel.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/os_error.h"

namespace lumecta::platform {
namespace {

constexpr std::size_t kMaxRequestBytes = kMaxInstanceRequestBytes;
// A peer gets this long to say what it wants; a connection that says nothing
// must not hold the listener.
constexpr int kRequestTimeoutMs = 1000;
// How long a second start waits for the answer.
constexpr int kAnswerTimeoutMs = 5000;

// Closes the held descriptor on destruction; copying is deleted so the descriptor is closed only
// once.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path must fit sun_path together with its closing zero, and an empty path is refused. On
    // Linux sun_path is 108 bytes, so paths of up to 107 bytes pass.
    if (text.empty() || text.size() >= sizeof(address.sun_path))
        return make_error("the instance channel path is too long for a socket: " + text);
    // Copies the terminating zero too, which gives a socket address named by a path.
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Waits until `fd` can be read, for at most `timeout_ms`; false on a time-out.
bool wait_readable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    // An error and a time-out both give false.
    return ready > 0;
}

// Reads one line of at most kMaxRequestBytes, without its line feed; nothing
// when the peer sends more, closes early or stays silent past the time-out.
std::optional<std::string> read_line(int fd, int timeout_ms) {
    // Reads one byte at a time so nothing past the line feed is taken from the socket. Up to
    // kMaxRequestBytes bytes are stored; a line feed arriving right after them still ends the
    // line, but one more byte gives nothing.
    std::string line;
    char byte = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (line.size() <= kMaxRequestBytes) {
        // The time left is recomputed before each byte, so the whole line shares one deadline
        // instead of each byte getting the full time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(fd, static_cast<int>(left.count())))
            return std::nullopt;
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        if (byte == '\n')
            return line;
        line += byte;
    }
    return std::nullopt;
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL keeps a departed peer from raising SIGPIPE; the send fails instead, and the
        // function returns false.
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Only the user this program runs as may talk to it.
bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    // A failed lookup counts as a different user.
    return credentials.uid == ::getuid();
}

class UnixListener final : public InstanceListener {
public:
    UnixListener(std::filesystem::path path, int socket, dev_t device, ino_t inode, Handler handler)
        : m_path(std::move(path)), m_socket(socket), m_device(device), m_inode(inode), m_handler(std::move(handler)) {
        // If the pipe cannot be made, both ends are marked -1 and the thread polls the socket
        // alone.
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            m_wake[0] = m_wake[1] = -1;
        // The thread starts last, after every field it reads has been set.
        m_thread = std::thread([this] { serve(); });
    }

    ~UnixListener() override {
        // One byte on the pipe makes serve return, so the join below does not wait for a peer.
        if (m_wake[1] >= 0) {
            char byte = 0;
            (void)!::write(m_wake[1], &byte, 1);
        }
        m_thread.join();
        // The address is removed only while it is still this listener's: a later
        // run may have replaced it.
        struct stat info{};
        if (::stat(m_path.c_str(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
            ::unlink(m_path.c_str());
        ::close(m_socket);
        for (int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }

private:
    void serve() {
        for (;;) {
            pollfd entries[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            // Returns on a wake byte or a failed poll. Each connection is handled to the end
            // before the next poll, so peers are served one after another.
            int ready = ::poll(entries, m_wake[0] >= 0 ? 2 : 1, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (entries[1].revents & POLLIN))
                return;
            if (!(entries[0].revents & POLLIN))
                continue;
            // A failed accept is skipped, and the loop polls again.
            Fd peer(::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC));
            if (peer)
                answer(peer.get());
        }
    }

    void answer(int peer) {
        // A peer running as another user is refused before any of its bytes are read.
        if (!peer_is_same_user(peer)) {
            write_all(peer, "refused\n");
            return;
        }
        auto request = read_line(peer, kRequestTimeoutMs);
        if (!request || !is_instance_request(*request)) {
            write_all(peer, "refused\n");
            return;
        }
        // The handler runs on the listener thread, and the peer gets ok only after the handler
        // returns.
        m_handler(*request);
        write_all(peer, "ok\n");
    }

    std::filesystem::path m_path;
    int m_socket;
    dev_t m_device;
    ino_t m_inode;
    Handler m_handler;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace

std::filesystem::path instance_channel_path(const std::filesystem::path& lock_path) {
    // Example: a lock at /run/x/app.lock gives /run/x/app.lock.sock.
    return lock_path.parent_path() / (lock_path.filename().string() + ".sock");
}

Result<std::unique_ptr<InstanceListener>> listen_for_instances(const std::filesystem::path& address,
                                                               InstanceListener::Handler handler) {
    auto where = socket_address(address);
    if (!where)
        return make_error(where.error());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return make_error("cannot open the instance channel: " + os_error_text(errno));
    // Whoever holds the single-instance lock owns this address, so a socket left
    // there by an ended run is stale.
    ::unlink(address.c_str());
    // The socket is made unreachable for other users from the start, not just
    // after a chmod that would leave a moment open.
    mode_t previous = ::umask(0177);
    // With umask 0177 the socket file is created readable and writable by its owner only; the old
    // mask is restored right after, whatever bind returned, and bind's errno is kept first.
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*where), sizeof(*where));
    int bind_error = errno;
    ::umask(previous);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        // Reports bind's error when bind failed, and otherwise listen's.
        int error = bound != 0 ? bind_error : errno;
        ::close(fd);
        return make_error("cannot listen at " + address.string() + ": " + os_error_text(error));
    }
    // The device and inode identify this socket file, so the destructor can tell whether a later
    // run has replaced it.
    struct stat info{};
    if (::stat(address.c_str(), &info) != 0) {
        int error = errno;
        ::close(fd);
        return make_error("cannot listen at " + address.string() + ": " + os_error_text(error));
    }
    return std::unique_ptr<InstanceListener>(
        std::make_unique<UnixListener>(address, fd, info.st_dev, info.st_ino, std::move(handler)));
}

Status send_to_instance(const std::filesystem::path& address, const std::string& request,
                        std::chrono::milliseconds patience) {
    // The request is checked before connecting, with the same test the listener applies.
    if (!is_instance_request(request))
        return make_error("not a request the running copy takes: " + request);
    auto where = socket_address(address);
    if (!where)
        return make_error(where.error());
    // patience limits only the retries on a missing or refusing socket, not the five-second wait
    // for the answer.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    int last_error = 0;
    for (;;) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd)
            return make_error("cannot open a socket: " + os_error_text(errno));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*where), sizeof(*where)) == 0) {
            // The line feed ends the request, which read_line on the listener side waits for.
            if (!write_all(fd.get(), request + "\n"))
                return make_error("the running copy of Lumecta closed the channel");
            auto answer = read_line(fd.get(), kAnswerTimeoutMs);
            if (!answer)
                return make_error("the running copy of Lumecta did not answer");
            // Any answer other than ok, including refused, is an error.
            if (*answer != "ok")
                return make_error("the running copy of Lumecta refused the request " + request);
            return ok_status();
        }
        last_error = errno;
        // Nobody listens yet: the running copy may still be starting.
        if ((last_error != ENOENT && last_error != ECONNREFUSED) || std::chrono::steady_clock::now() >= give_up)
            break;
        // Retries every 50 ms; any other connect error ends the loop at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // last_error holds the errno of the last failed connect.
    return make_error("no running copy of Lumecta answers at " + address.string() + ": " + os_error_text(last_error));
}

}  // namespace lumecta::platform
