/*
 * Starts a program with posix_spawn, with its standard input read from /dev/null and its output
 * and error streams on two pipes, and returns that output as a sequence of reports.
 * LinuxChildProcess::next takes reports from a queue, and while the queue is empty it calls pump.
 * pump polls an eventfd, both pipes and a pidfd, and passes read data through one LineSplitter per
 * stream into the queue. When the pidfd fires, or when neither pipe nor the pidfd remains, reap
 * waits for the process and queues an Exited report; after that, next returns nothing once the
 * queue is empty. stop sets an atomic flag and writes the eventfd so that a poll blocked inside
 * next returns.
 */
#include "platform/child_process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/os_error.h"


namespace lumecta::platform {
namespace {

// A file descriptor closed when the holder goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    // Closes whatever this holder had before taking over the other's descriptor; the self-check
    // keeps a self-move from closing the descriptor it is about to keep.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    // Leaves -1 whether or not close succeeded, so a second reset or the destructor never closes
    // the same number twice.
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Splits one output stream into lines. A line longer than the limit is not kept:
// the reader counts its bytes until its end and reports only its length.
class LineSplitter {
public:
    LineSplitter(ChildReport::Kind kind, std::size_t limit, bool truncate)
        : m_kind(kind), m_limit(limit), m_truncate(truncate) {}

    // Each chunk up to a line feed is appended to the line in progress, and each line feed found
    // ends one line, so a line split across two reads is joined. Example: feeding "ab\ncd" queues
    // "ab" and keeps "cd" for the next call.
    void feed(const char* data, std::size_t size, std::deque<ChildReport>& out) {
        while (size > 0) {
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
            std::size_t part = newline ? static_cast<std::size_t>(newline - data) : size;
            append(data, part);
            if (!newline)
                return;
            finish_line(out);
            // Steps past the line feed itself, which is never part of a report.
            data += part + 1;
            size -= part + 1;
        }
    }

    // At the end of the stream a last line without a line feed still counts.
    void finish(std::deque<ChildReport>& out) {
        // A stream that ends right after a line feed adds nothing here, since no bytes are
        // pending.
        if (m_overflow > 0 || !m_line.empty())
            finish_line(out);
    }

private:
    // There are three cases. Once a line has overflowed, only its length grows. A chunk that still
    // fits is kept. Otherwise a truncating splitter keeps the first m_limit bytes, while a
    // non-truncating one drops the text and starts counting. Example with limit 4: "abc" then "de"
    // gives a stored "abcd" when truncating, or an overflow count of 5 when not.
    void append(const char* data, std::size_t size) {
        if (m_overflow > 0) {
            m_overflow += size;
            return;
        }
        if (m_line.size() + size <= m_limit) {
            m_line.append(data, size);
            return;
        }
        if (m_truncate) {
            m_line.append(data, m_limit - m_line.size());
            return;
        }
        m_overflow = m_line.size() + size;
        m_line.clear();
        // Releases the memory the long line had taken, since none of its text is reported.
        m_line.shrink_to_fit();
    }

    // The size field carries the line's byte count in both cases; an overflowed line is reported
    // without text as StdoutTooLong, whatever m_kind is.
    void finish_line(std::deque<ChildReport>& out) {
        if (m_overflow > 0) {
            out.push_back({ChildReport::Kind::StdoutTooLong, {}, m_overflow, std::nullopt});
        } else {
            std::size_t size = m_line.size();
            out.push_back({m_kind, std::move(m_line), size, std::nullopt});
        }
        // Resets to an empty string, because a moved-from std::string is left in an unspecified
        // state.
        m_line = {};
        m_overflow = 0;
    }

    ChildReport::Kind m_kind;
    std::size_t m_limit;
    bool m_truncate;
    std::string m_line;
    // Nonzero only while the current line is over the limit; it holds the total bytes seen so far
    // for that line.
    std::size_t m_overflow = 0;
};

// Returns -1 with errno set when the system call is unknown or fails; the caller then works
// without a process descriptor.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

class LinuxChildProcess final : public ChildProcess {
public:
    // Stdout lines longer than max_line_bytes are dropped with only their length reported, while
    // stderr lines are cut to max_error_line_bytes.
    LinuxChildProcess(pid_t pid, Fd out, Fd err, Fd wake, Fd pidfd, const ChildOptions& options)
        : m_pid(pid),
          m_out(std::move(out)),
          m_err(std::move(err)),
          m_wake(std::move(wake)),
          m_pidfd(std::move(pidfd)),
          m_out_lines(ChildReport::Kind::Stdout, options.max_line_bytes, false),
          m_err_lines(ChildReport::Kind::Stderr, options.max_error_line_bytes, true) {}

    // Blocks inside pump until a report is queued. Once stop has been called it returns nothing,
    // even with reports still queued. After reap sets m_done, it still hands out the queued
    // reports and then returns nothing.
    std::optional<ChildReport> next() override {
        while (m_pending.empty()) {
            if (m_done || m_stopped)
                return std::nullopt;
            pump();
        }
        if (m_stopped)
            return std::nullopt;
        ChildReport report = std::move(m_pending.front());
        m_pending.pop_front();
        return report;
    }

    // The flag is set before the eventfd write, so the woken next sees it and returns nothing.
    void stop() override {
        m_stopped = true;
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake.get(), &one, sizeof one);
    }

    long pid() const override { return m_pid; }

private:
    // Waits for something to happen and turns it into reports.
    void pump() {
        // Holds at most four descriptors. The eventfd always takes slot 0, and each other
        // descriptor takes the next slot only while it is open, with its index recorded, or -1.
        // The eventfd is never read back, so after stop every later poll returns at once.
        pollfd fds[4];
        int count = 0;
        fds[count++] = {m_wake.get(), POLLIN, 0};
        int out_index = m_out.valid() ? count++ : -1;
        if (out_index >= 0)
            fds[out_index] = {m_out.get(), POLLIN, 0};
        int err_index = m_err.valid() ? count++ : -1;
        if (err_index >= 0)
            fds[err_index] = {m_err.get(), POLLIN, 0};
        int pid_index = m_pidfd.valid() ? count++ : -1;
        if (pid_index >= 0)
            fds[pid_index] = {m_pidfd.get(), POLLIN, 0};

        // Without a process descriptor the end is seen as both pipes closing.
        if (!m_out.valid() && !m_err.valid() && !m_pidfd.valid()) {
            reap(true);
            return;
        }
        // Waits with no time-out. An interrupted poll just returns, so next loops and calls pump
        // again.
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR)
                return;
            // Any other poll failure is reported and ends the run, with reap blocking until the
            // program exits.
            m_pending.push_back({ChildReport::Kind::ReadError, os_error_text(errno), 0, std::nullopt});
            reap(true);
            return;
        }
        if (fds[0].revents)
            return;  // stop() was called
        // Both pipes are read in the same round when both are ready. POLLHUP and POLLERR count as
        // ready too, and the read then sees the end of the stream or the error.
        if (out_index >= 0 && fds[out_index].revents)
            read_some(m_out, m_out_lines);
        if (err_index >= 0 && fds[err_index].revents)
            read_some(m_err, m_err_lines);
        if (pid_index >= 0 && fds[pid_index].revents) {
            // The program has ended. Whatever it wrote is in the pipes now (a
            // writer blocks while a pipe is full), so drain them without waiting:
            // a descendant that kept the pipes open must not hold the report back.
            drain(m_out, m_out_lines);
            drain(m_err, m_err_lines);
            reap(true);
        }
    }

    enum class ReadOutcome { Data, Nothing, Closed };

    // One read; at the end of the stream the last line is finished and the pipe closed.
    ReadOutcome read_some(Fd& fd, LineSplitter& lines) {
        // Each read is fed to the splitter as one chunk; lines that cross read boundaries are
        // joined there.
        char buffer[65536];
        ssize_t got;
        do {
            got = ::read(fd.get(), buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        if (got > 0) {
            lines.feed(buffer, static_cast<std::size_t>(got), m_pending);
            return ReadOutcome::Data;
        }
        // EAGAIN can only occur after drain has made the pipe non-blocking; the pipe stays open in
        // that case.
        if (got < 0 && errno == EAGAIN)
            return ReadOutcome::Nothing;
        if (got < 0)
            m_pending.push_back({ChildReport::Kind::ReadError, os_error_text(errno), 0, std::nullopt});
        // End of stream (zero bytes) and any other error both finish the pending line and close
        // the pipe, so poll stops watching it.
        lines.finish(m_pending);
        fd.reset();
        return ReadOutcome::Closed;
    }

    // Switches the pipe to non-blocking, then reads until it is empty or closed. If data ran out
    // while the pipe is still open, the partial line is finished and the pipe is closed anyway, so
    // later writes by a descendant are not read.
    void drain(Fd& fd, LineSplitter& lines) {
        if (!fd.valid())
            return;
        int flags = ::fcntl(fd.get(), F_GETFL);
        ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
        while (read_some(fd, lines) == ReadOutcome::Data) {
        }
        if (fd.valid()) {
            lines.finish(m_pending);
            fd.reset();
        }
    }

    // Always called with block true here, so it waits for the program. Exited carries an exit code
    // only for a normal exit, so a death by signal or a failed waitpid leaves exit_code empty.
    // Closing all descriptors and setting m_done keeps next from calling pump again.
    void reap(bool block) {
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
        } while (got < 0 && errno == EINTR);
        ChildReport report{ChildReport::Kind::Exited, {}, 0, std::nullopt};
        if (got == m_pid && WIFEXITED(status))
            report.exit_code = WEXITSTATUS(status);
        m_pending.push_back(std::move(report));
        m_out.reset();
        m_err.reset();
        m_pidfd.reset();
        m_done = true;
    }

    pid_t m_pid;
    Fd m_out;
    Fd m_err;
    Fd m_wake;
    Fd m_pidfd;
    LineSplitter m_out_lines;
    LineSplitter m_err_lines;
    std::deque<ChildReport> m_pending;
    bool m_done = false;
    // Atomic so that stop can set it while another thread is inside next.
    std::atomic<bool> m_stopped{false};
};

}  // namespace

// Creates both pipes and the eventfd close-on-exec, spawns the program with the pipes as
// descriptors 1 and 2, then closes this side's write ends. A failure before the spawn returns an
// error, and the Fd holders close whatever was already opened.
Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          ChildOptions options) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return make_error(os_error_text(errno));
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        return make_error(os_error_text(errno));
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
    Fd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake.valid())
        return make_error(os_error_text(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copies, so only these survive the exec while the original
    // pipe ends are closed.
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    // Nothing else of this process (sockets, the display connection) leaks into the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with default signal handling, whatever this process ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    // Every signal is reset to its default action, and the mask below is emptied, so the program
    // inherits neither ignored nor blocked signals.
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // argv[0] is the program's path. posix_spawn takes non-const char pointers, so the arguments
    // are copied into strings this function owns, which live until the spawn returns.
    std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> copies(args);
    for (auto& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The program gets the environment without what this process set for its own helpers.
    ChildEnvironmentBlock environment;

    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, which is why os_error_text
    // gets failed.
    int failed = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return make_error(os_error_text(failed));

    // The write ends are closed here so the read ends see end of stream once the program and
    // everything that inherited its descriptors are gone.
    out_write.reset();
    err_write.reset();
    // Opened after the spawn. If it fails, the child is still managed, with its end detected by
    // both pipes closing.
    Fd pidfd(pidfd_open(pid));
    std::unique_ptr<ChildProcess> child = std::make_unique<LinuxChildProcess>(
        pid, std::move(out_read), std::move(err_read), std::move(wake), std::move(pidfd), options);
    return child;
}

}  // namespace lumecta::platform
