#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/assets.h"
#include "shell/shell.h"

namespace lumecta::shell::gtk {

class GtkWebWindow;

// The window shell on GTK 3 and WebKitGTK: top-level windows whose web views share
// one web process, the `lumecta:` asset scheme, the request/reply bridge and events.
class GtkShell final : public Shell {
public:
    struct Options {
        bool automation = false;
        // Receives every message a view posts, as parsed JSON (discarded when not JSON).
        std::function<void(Json message, ReplyFn reply)> on_message;
        // Called on a close request; answers true when the window should only hide.
        std::function<bool(const std::string& label)> hides_on_close;
        // Called once per window when its page has first finished loading.
        std::function<void(const std::string& label)> on_first_load;
        AssetStore assets;
        // Platform facts every page receives with its window label.
        std::string platform;
        std::string arch;
        std::string os_version;
    };

    explicit GtkShell(Options options);
    ~GtkShell() override;

    Window* find_window(const std::string& label) override;
    Result<Window*> build_window(const WindowConfig& config) override;
    std::vector<std::string> labels() const override;
    void post(std::function<void()> task) override;
    void emit(const std::string& event, const Json& payload, std::optional<std::string> target) override;
    void quit(int code) override;

    // Runs the event loop; returns the exit code given to quit().
    int run();

    // Used by the backend's signal handlers.
    void serve_asset(WebKitURISchemeRequest* request);
    void receive_message(JSCValue* value, WebKitScriptMessageReply* reply);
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
    void drain_posted();
    std::string label_of(WebKitWebView* view) const;
    std::string window_meta(const std::string& label) const;

    Options m_options;
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content_manager = nullptr;
    std::vector<std::unique_ptr<GtkWebWindow>> m_windows;
    int m_exit_code = 0;

    std::mutex m_posted_mutex;
    std::deque<std::function<void()>> m_posted;
    bool m_drain_scheduled = false;
};

}  // namespace lumecta::shell::gtk
