#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"
#include "platform/child_process.h"

namespace lumecta {
struct AppContext;
}

namespace lumecta::capture {

inline constexpr const char* kLogTarget = "app::utils::capture";
inline constexpr const char* kScreenshotEvent = "lumecta://screenshot";
inline constexpr const char* kChooseFileEvent = "lumecta://choose_file";
inline constexpr const char* kFailureTitle = "Error";
inline constexpr const char* kFailureText = "Failed to capture a screenshot";

// The two image sources of the quick window that the native side owns. Both are
// called on the main thread by the capture shortcut and the tray menu, and both
// return at once: the picture reaches the quick window later as an event.

// Starts the capture program unless a capture already runs (`capturing` is not
// exactly "false"), with the arguments `-mode` and the current `capture_mode`.
// A background task then turns each Base64 line the program prints into a
// `lumecta://screenshot` event for the quick window. Does nothing when the app
// has no capture runner.
void start_capture(AppContext& app);

// Shows the quick window and an open dialog for one picture; the chosen file
// reaches the quick window as a `lumecta://choose_file` event. Does nothing when
// the app has no dialogs.
void choose_file(AppContext& app);

// The standard-output line as the contract carries it: leading and trailing
// white space (ASCII and the Unicode spaces) removed.
std::string_view trim_white_space(std::string_view line);

// What bounds the work one capture program can cause.
struct CaptureLimits {
    // Longer output lines are dropped and the failure box is shown. 64 MiB of
    // Base64 is a 48 MiB PNG, several times the size of a full 4K screenshot.
    std::size_t max_line_bytes = std::size_t{64} << 20;
    // Pictures a single run may deliver; later lines are dropped with a warning.
    // A capture program prints one picture per selection.
    std::size_t max_pictures = 32;
};

// Starts capture programs and owns the background task of each one. It lives as
// long as the event loop; shutdown() ends the tasks (not the programs) before
// what they use goes away.
class CaptureRunner {
public:
    CaptureRunner(std::filesystem::path program, CaptureLimits limits = {});
    CaptureRunner(const CaptureRunner&) = delete;
    CaptureRunner& operator=(const CaptureRunner&) = delete;
    ~CaptureRunner();

    const std::filesystem::path& program() const { return m_program; }

    // The capture program of the running executable: beside it in a build folder or a
    // copied app folder; for an installed `<prefix>/bin/lumecta` with nothing beside it,
    // in the package's private folder `<prefix>/lib/lumecta`, which keeps the helper's
    // generic name out of the shared `bin` folder.
    static std::filesystem::path program_for(const std::filesystem::path& executable);

    // Starts the program for `app` (the guard is the caller's); the error is the
    // system's text of why it could not be started.
    Status start(AppContext& app, const std::string& mode);

    // Stops reading every program's output and joins the tasks. Idempotent.
    void shutdown();

    // Tasks still reading a program's output (for tests).
    std::size_t running() const;

private:
    struct Task;
    void run_task(AppContext& app, Task& task);

    std::filesystem::path m_program;
    CaptureLimits m_limits;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Task>> m_tasks;
    bool m_shut_down = false;
};

}  // namespace lumecta::capture
