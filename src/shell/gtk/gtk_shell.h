#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/assets.h"
#include "shell/shell.h"
#include "shell/task_queue.h"

namespace lumecta::shell::gtk {

class GtkWebWindow;

// Leaves the allocator settings the app gives its web process (see GtkShell's
// constructor) out of the environment of a program started for the user, such as the
// browser: they suit the engine's picture work, not that program. A value the user
// had set before the app started stays.
void keep_web_process_environment_out(GAppLaunchContext* context);

// Finds out whether the web process can run in the engine's sandbox on this system by
// running one small sandboxed program. Started early at start-up, it runs while the app
// does its other start work; result() waits for it (once) just before the web context
// needs the answer.
class SandboxProbe {
public:
    SandboxProbe();
    ~SandboxProbe();
    SandboxProbe(const SandboxProbe&) = delete;
    SandboxProbe& operator=(const SandboxProbe&) = delete;

    // Why the web process cannot run in the sandbox, or nothing when it can.
    std::optional<std::string> result();

private:
    std::optional<std::string> m_unavailable;
    GPid m_pid = 0;
    int m_errors = -1;
};

// After GTK is initialised: whether the app is a Wayland client (GDK chose the
// Wayland backend for this session) rather than an X11 one.
bool is_wayland_display();

// The window shell on GTK 3 and WebKitGTK: top-level windows whose web views share
// one web process, the `lumecta:` asset scheme, the request/reply bridge and events.
class GtkShell final : public Shell {
public:
    struct Options {
        bool automation = false;
        // The web process runs in the engine's sandbox (see SandboxProbe).
        bool sandbox = false;
        // Receives every message a view posts, as parsed JSON (discarded when not
        // JSON), with the label of the window whose view sent it: the shell knows
        // the sender, so a page cannot speak for another window.
        std::function<void(Json message, const std::string& sender, ReplyFn reply)> on_message;
        // Called once a window is gone, with its label, so that what belongs to it
        // can go too.
        std::function<void(const std::string& label)> on_window_destroyed;
        // Called on a close request; answers true when the window should only hide.
        std::function<bool(const std::string& label)> hides_on_close;
        // Called once per window when its page has first finished loading.
        std::function<void(const std::string& label)> on_first_load;
        AssetStore assets;
        // Platform facts every page receives with its window label.
        std::string platform;
        std::string arch;
        std::string os_version;
        // The kind of display session, "wayland" or "x11": pages hide what the
        // session cannot do (a Wayland client cannot keep itself above others).
        std::string session;
    };

    explicit GtkShell(Options options);
    ~GtkShell() override;

    Window* find_window(const std::string& label) override;
    Result<Window*> build_window(const WindowConfig& config) override;
    std::vector<std::string> labels() const override;
    void post(std::function<void()> task) override;
    // The main thread's task queue, for references released there only.
    const std::shared_ptr<TaskQueue>& main_queue() const { return m_posted; }
    void emit(const std::string& event, const Json& payload, std::optional<std::string> target) override;
    void quit(int code) override;

    // Runs the event loop; returns the exit code given to quit().
    int run();

    // Used by the backend's signal handlers.
    void serve_asset(WebKitURISchemeRequest* request);
    void receive_message(GtkWebWindow* sender, JSCValue* value, WebKitScriptMessageReply* reply);
    void on_window_destroyed(GtkWebWindow* window);
    bool on_close_request(GtkWebWindow* window);
    void on_first_load(const std::string& label);
    WebKitWebView* automation_view();
    bool automation() const { return m_options.automation; }

    // Main thread only. The GTK window of the window with that label, or null;
    // native dialogs are made transient for it.
    GtkWindow* native_window(const std::string& label);
    const Options& options() const { return m_options; }

private:
    std::string label_of(WebKitWebView* view) const;
    void release_heap_soon();
    std::string window_meta(const std::string& label) const;

    Options m_options;
    WebKitWebContext* m_context = nullptr;
    std::vector<std::unique_ptr<GtkWebWindow>> m_windows;
    int m_exit_code = 0;
    // The pending release of freed heap after start, or 0.
    guint m_heap_release = 0;

    // Runs posted tasks on the main loop: made ready from any thread, it drains
    // m_posted when the loop dispatches it. The queue is shared with the references
    // that must be released on the main thread (see MainThreadRef), which may
    // outlive the shell on a thread that has not ended yet.
    GSource* m_posted_source = nullptr;
    std::shared_ptr<TaskQueue> m_posted;
};

}  // namespace lumecta::shell::gtk
