#include "utils/capture/capture.h"

#include <chrono>
#include <condition_variable>

#include "shell/dialogs.h"
#include "shell/shell.h"
#include "shell/worker_pool.h"
#include "utils/app/context.h"
#include "common/base64.h"
#include "utils/files/files.h"
#include "utils/files/mime.h"
#include "common/utf8.h"
#include "utils/window/windows.h"

namespace lumecta::capture {
namespace {

using platform::ChildReport;

constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// The Unicode white space that may stand at either end of a line besides the
// ASCII blanks, as UTF-8: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
constexpr std::string_view kUnicodeSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

std::size_t unicode_space_at_start(std::string_view text) {
    for (auto space : kUnicodeSpaces)
        if (text.starts_with(space))
            return space.size();
    return 0;
}

std::size_t unicode_space_at_end(std::string_view text) {
    for (auto space : kUnicodeSpaces)
        if (text.ends_with(space))
            return space.size();
    return 0;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void log(const AppContext& app, plugins::LogLevel level, const std::string& message) {
    app.log(level, kLogTarget, message);
}

// The failure box, owned by the quick window. It is shown from the main thread
// and nobody waits for it to be closed.
void show_failure(AppContext& app) {
    if (app.shell)
        app.shell->post([&app] {
            if (app.dialogs)
                app.dialogs->show_error(windows::kQuick, kFailureTitle, kFailureText);
        });
}

void release_guard(AppContext& app) { app.global_state.insert("capturing", "false"); }

// One answer from the main thread, waited for by a capture task.
struct Handoff {
    std::mutex mutex;
    std::condition_variable done;
    bool delivered = false;
};

}  // namespace

std::string_view trim_white_space(std::string_view line) {
    for (;;) {
        if (!line.empty() && is_ascii_space(line.front()))
            line.remove_prefix(1);
        else if (auto n = unicode_space_at_start(line))
            line.remove_prefix(n);
        else
            break;
    }
    for (;;) {
        if (!line.empty() && is_ascii_space(line.back()))
            line.remove_suffix(1);
        else if (auto n = unicode_space_at_end(line))
            line.remove_suffix(n);
        else
            break;
    }
    return line;
}

struct CaptureRunner::Task {
    std::unique_ptr<platform::ChildProcess> child;
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<bool> stopping{false};
};

CaptureRunner::CaptureRunner(std::filesystem::path program, CaptureLimits limits)
    : m_program(std::move(program)), m_limits(limits) {}

CaptureRunner::~CaptureRunner() { shutdown(); }

std::filesystem::path CaptureRunner::program_for(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    auto beside = folder / "screencapture";
    std::error_code ec;
    if (std::filesystem::exists(beside, ec) || folder.filename() != "bin")
        return beside;
    return folder.parent_path() / "lib" / "lumecta" / "screencapture";
}

Status CaptureRunner::start(AppContext& app, const std::string& mode) {
    std::lock_guard lock(m_mutex);
    if (m_shut_down)
        return make_error("the application is closing");
    // Tasks whose program has ended are joined here, so finished threads never pile up.
    std::erase_if(m_tasks, [](const std::unique_ptr<Task>& task) {
        if (!task->finished)
            return false;
        task->thread.join();
        return true;
    });

    platform::ChildOptions options;
    options.max_line_bytes = m_limits.max_line_bytes;
    auto child = platform::ChildProcess::start(m_program, {"-mode", mode}, options);
    if (!child)
        return make_error(child.error());
    auto task = std::make_unique<Task>();
    task->child = std::move(*child);
    Task& running = *task;
    m_tasks.push_back(std::move(task));
    running.thread = std::thread([this, &app, &running] { run_task(app, running); });
    return ok_status();
}

void CaptureRunner::run_task(AppContext& app, Task& task) {
    std::size_t pictures = 0;
    bool warned_of_many = false;
    while (auto report = task.child->next()) {
        switch (report->kind) {
        case ChildReport::Kind::Stdout: {
            // Output that is not UTF-8 is a read error of the program's output.
            if (!is_valid_utf8(report->text)) {
                release_guard(app);
                break;
            }
            std::string_view line = trim_white_space(report->text);
            // The Base64 check only decides whether the line is a picture; the
            // event carries the text as received, so nothing is encoded twice.
            if (line.empty() || !base64_decode(line))
                break;
            if (pictures == m_limits.max_pictures) {
                if (!warned_of_many)
                    log(app, plugins::LogLevel::Warn,
                        "screenshot: the capture program printed more than " + std::to_string(pictures) +
                            " pictures; the rest are dropped");
                warned_of_many = true;
                break;
            }
            ++pictures;
            std::string data_url;
            data_url.reserve(kPngDataUrlPrefix.size() + line.size());
            data_url += kPngDataUrlPrefix;
            data_url += line;
            if (!app.shell)
                break;
            app.shell->emit(kScreenshotEvent, shell::Json{{"data_url", std::move(data_url)}},
                            std::string(windows::kQuick));
            // Wait until the main thread has passed the picture on before reading
            // the next one: at most one picture is on its way at any time, and a
            // program that prints without end cannot flood the event loop.
            auto handoff = std::make_shared<Handoff>();
            app.shell->post([handoff] {
                std::lock_guard lock(handoff->mutex);
                handoff->delivered = true;
                handoff->done.notify_all();
            });
            std::unique_lock lock(handoff->mutex);
            while (!handoff->delivered && !task.stopping)
                handoff->done.wait_for(lock, std::chrono::milliseconds(100));
            break;
        }
        case ChildReport::Kind::StdoutTooLong:
            // The user did select something, so the loss is shown, not only logged.
            log(app, plugins::LogLevel::Error,
                "screenshot: dropped an output line of " + std::to_string(report->size) + " bytes");
            show_failure(app);
            break;
        case ChildReport::Kind::Stderr:
            // The program's own words on what went wrong help whoever reads the log.
            log(app, plugins::LogLevel::Warn, "screencapture: " + to_valid_utf8(report->text));
            release_guard(app);
            break;
        case ChildReport::Kind::ReadError:
            release_guard(app);
            break;
        case ChildReport::Kind::Exited:
            if (!report->exit_code || *report->exit_code != 0) {
                log(app, plugins::LogLevel::Error,
                    report->exit_code ? "screenshot: the capture program ended with code " +
                                            std::to_string(*report->exit_code)
                                      : std::string("screenshot: the capture program was ended by a signal"));
                show_failure(app);
            }
            release_guard(app);
            break;
        }
    }
    task.finished = true;
}

void CaptureRunner::shutdown() {
    std::vector<std::unique_ptr<Task>> tasks;
    {
        std::lock_guard lock(m_mutex);
        m_shut_down = true;
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks) {
        task->stopping = true;
        task->child->stop();
    }
    for (auto& task : tasks)
        if (task->thread.joinable())
            task->thread.join();
}

std::size_t CaptureRunner::running() const {
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto& task : m_tasks)
        count += task->finished ? 0 : 1;
    return count;
}

void start_capture(AppContext& app) {
    if (!app.capture)
        return;
    // One locked step: only the request that finds the guard exactly "false" starts a program.
    if (!app.global_state.set_true_if_false("capturing"))
        return;
    std::string mode = app.global_state.capture_mode();
    if (auto started = app.capture->start(app, mode); !started) {
        log(app, plugins::LogLevel::Error, "screenshot err: " + started.error());
        release_guard(app);
    }
}

void choose_file(AppContext& app) {
    if (!app.shell || !app.dialogs)
        return;
    (void)windows::set_window_visible(*app.shell, windows::kQuick, true);
    std::vector<shell::FileFilter> filters{{"*", {"jpg", "jpeg", "png", "gif", "bmp", "svg"}}};
    app.dialogs->open_file(windows::kQuick, filters, [&app](std::optional<std::string> path) {
        if (!path || !app.workers)
            return;
        // Reading and encoding a large picture stays off the event loop.
        app.workers->submit([&app, path = std::move(*path)] {
            auto bytes = platform::read_text_file(path);
            if (!bytes || bytes->empty() || !app.shell)
                return;
            app.shell->emit(kChooseFileEvent,
                            shell::Json{{"file_path", path}, {"data_url", files::data_url_of(*bytes)}},
                            std::string(windows::kQuick));
        });
    });
}

}  // namespace lumecta::capture
