// The instance channel on Windows: a named pipe whose name is made from the lock
// file's path, so that each user (each lock file) has a channel of its own. The
// pipe's default security gives write access to its creator only, so another
// user's program cannot send requests; remote clients are refused outright.
// Built only for Windows.
#include "platform/instance_channel.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

namespace lumecta::platform {
namespace {

// Serves both as the pipe's default client timeout and as the longest single wait for a busy pipe.
constexpr DWORD kAnswerTimeoutMs = 5000;

std::string system_text(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

// Reads one line of at most kMaxInstanceRequestBytes from a pipe in byte mode.
std::optional<std::string> read_line(HANDLE pipe) {
    // Bytes are read one at a time so nothing past the newline is taken from the pipe. A line of
    // exactly kMaxInstanceRequestBytes still fits; one byte more yields nothing, and so do end of
    // data and read errors.
    std::string line;
    char byte = 0;
    DWORD read = 0;
    while (line.size() <= kMaxInstanceRequestBytes) {
        if (!ReadFile(pipe, &byte, 1, &read, nullptr) || read != 1)
            return std::nullopt;
        if (byte == '\n')
            return line;
        line += byte;
    }
    return std::nullopt;
}

bool write_text(HANDLE pipe, const std::string& text) {
    DWORD written = 0;
    // A short write counts as failure.
    return WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

HANDLE new_instance(const std::wstring& name, bool first) {
    // The first instance asks for FILE_FLAG_FIRST_PIPE_INSTANCE, so creating it fails if the name
    // is already in use. With at most one instance, another client gets ERROR_PIPE_BUSY while one
    // is being served.
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 256, 256,
                            kAnswerTimeoutMs, nullptr);
}

class PipeListener final : public InstanceListener {
public:
    PipeListener(std::wstring name, HANDLE first, Handler handler)
        : m_name(std::move(name)), m_pipe(first), m_handler(std::move(handler)) {
        // The thread starts only after every member is set, since serve reads them.
        m_thread = std::thread([this] { serve(); });
    }

    ~PipeListener() override {
        // This is set before the wake-up connection, so that serve sees it on returning from
        // ConnectNamedPipe and closes the pipe instead of reading a request.
        m_stopping = true;
        // A connection of our own wakes the waiting ConnectNamedPipe.
        HANDLE wake = CreateFileW(m_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (wake != INVALID_HANDLE_VALUE)
            CloseHandle(wake);
        m_thread.join();
    }

private:
    void serve() {
        HANDLE pipe = m_pipe;
        while (pipe != INVALID_HANDLE_VALUE) {
            // ERROR_PIPE_CONNECTED means a client connected before ConnectNamedPipe was called,
            // which also counts as a connection.
            bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
            if (m_stopping) {
                CloseHandle(pipe);
                return;
            }
            if (connected) {
                auto request = read_line(pipe);
                if (request && is_instance_request(*request)) {
                    // The handler runs on the listener thread, before the client receives its
                    // answer.
                    m_handler(*request);
                    write_text(pipe, "ok\n");
                } else {
                    write_text(pipe, "refused\n");
                }
                // Flushing waits until the client has read the answer, which DisconnectNamedPipe
                // would otherwise discard.
                FlushFileBuffers(pipe);
                DisconnectNamedPipe(pipe);
            }
            CloseHandle(pipe);
            // Each client gets a fresh instance; if one cannot be created, the loop ends and the
            // listener serves no more.
            pipe = new_instance(m_name, false);
        }
    }

    std::wstring m_name;
    HANDLE m_pipe;
    Handler m_handler;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace

std::filesystem::path instance_channel_path(const std::filesystem::path& lock_path) {
    // FNV-1a of the lock path names the pipe: stable for one user, different between users.
    std::uint64_t hash = 1469598103934665603ull;
    for (wchar_t c : lock_path.wstring()) {
        hash ^= static_cast<std::uint64_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    // Sixteen hex digits of the hash complete the name, and 64 characters leave room for the fixed
    // part.
    std::swprintf(name, 64, L"\\\\.\\pipe\\com.orvex.lumecta-%016llx", static_cast<unsigned long long>(hash));
    return std::filesystem::path(name);
}

Result<std::unique_ptr<InstanceListener>> listen_for_instances(const std::filesystem::path& address,
                                                               InstanceListener::Handler handler) {
    // Failure here, including when the name is already in use, is returned to the caller as an
    // error.
    HANDLE first = new_instance(address.wstring(), true);
    if (first == INVALID_HANDLE_VALUE)
        return make_error("cannot listen at " + address.string() + ": " + system_text(GetLastError()));
    return std::unique_ptr<InstanceListener>(std::make_unique<PipeListener>(address.wstring(), first, std::move(handler)));
}

Status send_to_instance(const std::filesystem::path& address, const std::string& request,
                        std::chrono::milliseconds patience) {
    // Requests are checked before connecting, so one the listener would refuse is never sent.
    if (!is_instance_request(request))
        return make_error("not a request the running copy takes: " + request);
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        HANDLE pipe =
            CreateFileW(address.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Each connection carries one request and one answer. The request goes out with a newline,
        // and only an answer line of exactly "ok" counts as success.
        if (pipe != INVALID_HANDLE_VALUE) {
            bool sent = write_text(pipe, request + "\n");
            auto answer = sent ? read_line(pipe) : std::nullopt;
            CloseHandle(pipe);
            if (!answer)
                return make_error("the running copy of Lumecta did not answer");
            if (*answer != "ok")
                return make_error("the running copy of Lumecta refused the request " + request);
            return ok_status();
        }
        DWORD error = GetLastError();
        // A busy pipe is waited on for up to kAnswerTimeoutMs and then retried. A pipe not yet
        // created is retried every 50 ms until patience runs out, and any other error ends the
        // attempt at once.
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(address.wstring().c_str(), kAnswerTimeoutMs);
        else if (error != ERROR_FILE_NOT_FOUND || std::chrono::steady_clock::now() >= give_up)
            return make_error("no running copy of Lumecta answers: " + system_text(error));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace lumecta::platform
