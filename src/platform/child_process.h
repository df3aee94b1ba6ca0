#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumecta::platform {

// One thing a running child program did, in the order it happened.
struct ChildReport {
    enum class Kind {
        // A complete line on standard output (without its line feed).
        Stdout,
        // A complete line on standard error.
        Stderr,
        // A standard-output line longer than the reader keeps; `text` is empty
        // and `size` holds its length. The line was read and dropped.
        StdoutTooLong,
        // Reading the output failed.
        ReadError,
        // The program ended: `exit_code` holds its code, or nothing when it was
        // ended by a signal.
        Exited,
    };
    Kind kind;
    std::string text;
    std::size_t size = 0;
    std::optional<int> exit_code;
};

struct ChildOptions {
    // Standard-output lines longer than this are reported as StdoutTooLong
    // instead of being kept in memory.
    std::size_t max_line_bytes = std::size_t{64} << 20;
    // Standard-error lines are cut to this length (the rest of the line is dropped).
    std::size_t max_error_line_bytes = 4096;
};

// A program started with its standard input from the null device and its
// standard output and standard error read line by line. The caller pulls the
// reports one by one from a thread of its own; the process itself is neither
// waited for nor killed by this object beyond collecting its exit status.
class ChildProcess {
public:
    // Starts `program` with `args` (not including the program name). The error
    // is the system's text of why it could not be started (missing file, not
    // executable, ...).
    static Result<std::unique_ptr<ChildProcess>> start(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       ChildOptions options = {});

    virtual ~ChildProcess() = default;

    // Blocks until the next report. Answers nothing once the program has ended
    // and everything it wrote has been reported (the Exited report comes last),
    // or once stop() was called.
    virtual std::optional<ChildReport> next() = 0;

    // Any thread: makes a waiting or later next() answer nothing soon. The
    // program keeps running; its output pipes are closed when the object goes.
    virtual void stop() = 0;

    // The program's process id, for diagnostics and tests.
    virtual long pid() const = 0;
};

}  // namespace lumecta::platform
