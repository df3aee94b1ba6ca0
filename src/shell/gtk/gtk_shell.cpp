#include "shell/gtk/gtk_shell.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk/gdkwayland.h>
#include <libsoup/soup.h>

#include "platform/environment.h"
#include "shell/main_thread_ref.h"

namespace lumecta::shell::gtk {

namespace {

constexpr const char* kScheme = "lumecta";
constexpr const char* kOrigin = "lumecta://localhost";

// HTML attribute values hold JSON text; escape what could end the attribute.
std::string html_attribute(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Inserts `tag` right after the opening <head> tag, or at the very start when the
// page has none, so that it is in place before any script of the page runs.
void insert_into_head(std::string& html, const std::string& tag) {
    std::string lower(html.size(), '\0');
    std::transform(html.begin(), html.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto head = lower.find("<head");
    if (head != std::string::npos) {
        auto close = lower.find('>', head);
        if (close != std::string::npos) {
            html.insert(close + 1, tag);
            return;
        }
    }
    html.insert(0, tag);
}

}  // namespace

// One top-level GTK window with its web view.
class GtkWebWindow final : public Window {
public:
    // Takes over the reference to `messages`, the content manager that carries
    // this view's bridge messages and no other view's.
    GtkWebWindow(GtkShell& shell, const WindowConfig& config, GtkWidget* window, WebKitWebView* view,
                 WebKitUserContentManager* messages)
        : m_shell(shell),
          m_label(config.label),
          m_window(window),
          m_view(view),
          m_messages(messages),
          m_remembered_x(config.x.value_or(0)),
          m_remembered_y(config.y.value_or(0)) {
        g_signal_connect(m_messages, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), this);
        g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
        g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_state), this);
        g_signal_connect(m_view, "close", G_CALLBACK(on_view_close), this);
        g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    }

    ~GtkWebWindow() override {
        g_signal_handlers_disconnect_by_data(m_messages, this);
        g_object_unref(m_messages);
    }
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    const std::string& label() const override { return m_label; }
    WebKitWebView* view() const { return m_view; }
    GtkWidget* widget() const { return m_window; }

    void show() override { gtk_widget_show_all(m_window); }
    void hide() override { gtk_widget_hide(m_window); }
    void unminimize() override {
        gtk_window_deiconify(GTK_WINDOW(m_window));
        m_minimized = false;
    }
    void minimize() override { gtk_window_iconify(GTK_WINDOW(m_window)); }
    void focus() override { gtk_window_present_with_time(GTK_WINDOW(m_window), GDK_CURRENT_TIME); }
    void set_title(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(m_window), title.c_str()); }
    std::string title() const override {
        const char* title = gtk_window_get_title(GTK_WINDOW(m_window));
        return title ? title : "";
    }
    void set_always_on_top(bool on_top) override { gtk_window_set_keep_above(GTK_WINDOW(m_window), on_top); }
    bool is_visible() const override { return gtk_widget_get_visible(m_window); }
    bool is_minimized() const override { return m_minimized; }
    plugins::WindowGeometry geometry() const override {
        plugins::WindowGeometry geometry;
        gtk_window_get_size(GTK_WINDOW(m_window), &geometry.width, &geometry.height);
        // A Wayland client never learns where the compositor put its window; the
        // place remembered from an X11 session is kept rather than replaced by 0,0.
        if (is_wayland_display()) {
            geometry.x = m_remembered_x;
            geometry.y = m_remembered_y;
        } else {
            gtk_window_get_position(GTK_WINDOW(m_window), &geometry.x, &geometry.y);
        }
        geometry.maximized = gtk_window_is_maximized(GTK_WINDOW(m_window));
        geometry.decorated = gtk_window_get_decorated(GTK_WINDOW(m_window));
        geometry.fullscreen = m_fullscreen;
        geometry.visible = gtk_widget_get_visible(m_window);
        return geometry;
    }
    // Hands the window to the window manager's move while a mouse button that
    // went down on it is still held; once it is released there is nothing to drag.
    void start_dragging() override {
        GdkWindow* gdk_window = gtk_widget_get_window(m_window);
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!gdk_window || !pointer)
            return;
        GdkModifierType state{};
        gdk_device_get_state(pointer, gdk_window, nullptr, &state);
        int button = 0;
        if (state & GDK_BUTTON1_MASK)
            button = 1;
        else if (state & GDK_BUTTON2_MASK)
            button = 2;
        else if (state & GDK_BUTTON3_MASK)
            button = 3;
        else
            return;
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(m_window), button, x, y, gtk_get_current_event_time());
    }
    // The "destroy" handler removes this object from the shell, so nothing may
    // touch it after this call.
    void destroy() override { gtk_widget_destroy(m_window); }

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
        auto* window = static_cast<GtkWebWindow*>(self);
        window->m_shell.receive_message(window, value, reply);
        return TRUE;
    }
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        auto* window = static_cast<GtkWebWindow*>(self);
        return window->m_shell.on_close_request(window) ? TRUE : FALSE;
    }
    static void on_destroy(GtkWidget*, gpointer self) {
        auto* window = static_cast<GtkWebWindow*>(self);
        window->m_shell.on_window_destroyed(window);
    }
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
        auto* window = static_cast<GtkWebWindow*>(self);
        window->m_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        window->m_fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
    }
    // window.close() in the page, or a driver closing the window: treated like
    // the close button.
    static void on_view_close(WebKitWebView*, gpointer self) {
        auto* window = static_cast<GtkWebWindow*>(self);
        if (!window->m_shell.on_close_request(window))
            gtk_widget_destroy(window->m_window);
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* window = static_cast<GtkWebWindow*>(self);
        if (event != WEBKIT_LOAD_FINISHED || window->m_loaded_once)
            return;
        window->m_loaded_once = true;
        window->m_shell.on_first_load(window->m_label);
    }

    GtkShell& m_shell;
    bool m_loaded_once = false;
    std::string m_label;
    GtkWidget* m_window;
    WebKitWebView* m_view;
    WebKitUserContentManager* m_messages;
    bool m_minimized = false;
    bool m_fullscreen = false;
    int m_remembered_x;
    int m_remembered_y;
};

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve_asset(request);
}

// Pages may only navigate inside the bundle; anything else would hand the bridge
// to foreign content. Under automation the driver may navigate freely.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
    if (static_cast<GtkShell*>(self)->automation())
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // An interned string owned by GLib.
    const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
    bool allowed = scheme && (std::strcmp(scheme, kScheme) == 0 || std::strcmp(scheme, "about") == 0 ||
                              std::strcmp(scheme, "blob") == 0 || std::strcmp(scheme, "data") == 0);
    if (allowed)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return GTK_WIDGET(static_cast<GtkShell*>(self)->automation_view());
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "lumecta");
    webkit_application_info_set_version(info, 0, 3, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

// The source that runs the shell's posted tasks: it has no events of its own
// and is dispatched once post() makes it ready.
gboolean dispatch_posted(GSource* source, GSourceFunc callback, gpointer data) {
    g_source_set_ready_time(source, -1);
    return callback ? callback(data) : G_SOURCE_CONTINUE;
}

GSourceFuncs posted_source_funcs = {nullptr, nullptr, dispatch_posted, nullptr, nullptr, nullptr};

struct EnvironmentValue {
    const char* name;
    const char* value;
};

constexpr EnvironmentValue kWebProcessEnvironment[] = {
    // The engine draws pages with Skia on the CPU instead of through OpenGL: the app
    // shows a few small, mostly static pages, and the GL surfaces and the GL driver
    // cost the web process tens of MiB while it waits in the tray.
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
    // Blocks up to 32 MiB come from the heap, and up to 32 MiB of freed heap is kept
    // for the next picture (by default all but 128 KiB of a freed top goes back);
    // memory is asked for in pages of 2 MiB where the system grants them on request,
    // one fault instead of 512.
    {"GLIBC_TUNABLES",
     "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=33554432:glibc.malloc.hugetlb=1"},
};

// When the engine's processes give memory back on their own. Each process measures its
// own footprint (its private anonymous memory) every poll interval; above the
// conservative share of the limit it drops its caches, collects garbage and hands freed
// heap back to the system; above the strict share it also throws away all compiled
// script code. By default the limit is the machine's memory, so a process never gave
// anything back. The web process's conservative line (100 MiB) sits above what it holds
// at rest after start (50 to 90 MiB with the three windows), so a waiting tray app does
// no extra work, and below what a burst of pictures leaves behind (200 MiB and more), so
// afterwards it comes back down. Its strict line (450 MiB) is kept out of ordinary work:
// with the code thrown away every poll, the next capture after a pause recompiled the
// window's scripts and took over a second instead of a few hundred milliseconds. While a
// large document keeps the footprint above the conservative line, a collection runs once
// per poll interval. Nothing is ever ended for its size (the kill threshold stays off).
struct MemoryWatch {
    guint limit_mib;
    double conservative;
    double strict;
    double poll_seconds;
};
constexpr MemoryWatch kWebProcessMemoryWatch{500, 0.2, 0.9, 15};
constexpr MemoryWatch kNetworkProcessMemoryWatch{64, 0.5, 0.75, 30};

WebKitMemoryPressureSettings* memory_pressure_settings(const MemoryWatch& watch) {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, watch.limit_mib);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, watch.conservative);
    webkit_memory_pressure_settings_set_strict_threshold(settings, watch.strict);
    webkit_memory_pressure_settings_set_poll_interval(settings, watch.poll_seconds);
    return settings;
}

// How long after a window's first load the UI process gives its freed heap back.
constexpr guint kHeapReleaseDelaySeconds = 1;

}  // namespace

SandboxProbe::SandboxProbe() {
    // The engine builds the sandbox with bubblewrap and reaches the session bus
    // through xdg-dbus-proxy; without either it cannot start a web process at all.
    for (const char* program : {"bwrap", "xdg-dbus-proxy"}) {
        gchar* path = g_find_program_in_path(program);
        if (!path) {
            m_unavailable = std::string(program) + " is not installed";
            return;
        }
        g_free(path);
    }
    // The engine keeps the sandbox's bus proxies in the session's runtime folder; started
    // without one (a bare root shell, some service managers) the web process never answered.
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); !runtime || !*runtime) {
        m_unavailable = std::string("no runtime folder (XDG_RUNTIME_DIR) for its bus proxies");
        return;
    }
    // Namespaces may be refused (a container, a system that forbids them to users):
    // one empty sandbox of the same kind tells before a web process depends on it.
    const gchar* probe[] = {"bwrap",         "--ro-bind",          "/", "/", "--unshare-pid", "--unshare-ipc",
                            "--unshare-uts", "--unshare-user-try", "--die-with-parent", "true", nullptr};
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(
            nullptr, const_cast<gchar**>(probe), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
            nullptr, nullptr, &m_pid, nullptr, nullptr, &m_errors, &error)) {
        m_unavailable = std::string("bwrap cannot run: ") + error->message;
        g_clear_error(&error);
    }
}

SandboxProbe::~SandboxProbe() {
    // A probe nobody asked about (the start ended early) is still waited for, so no
    // zombie is left behind.
    result();
}

std::optional<std::string> SandboxProbe::result() {
    if (m_pid == 0)
        return m_unavailable;
    std::string errors;
    char buffer[512];
    for (ssize_t got; (got = read(m_errors, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        errors.append(buffer, static_cast<size_t>(got));
    }
    close(m_errors);
    m_errors = -1;
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_spawn_close_pid(m_pid);
    m_pid = 0;
    if (!g_spawn_check_wait_status(status, nullptr)) {
        gchar* text = g_strstrip(g_strdup(errors.c_str()));
        m_unavailable = "bwrap cannot make a sandbox here: " + std::string(*text ? text : "no reason given");
        g_free(text);
    }
    return m_unavailable;
}

bool is_wayland_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
}

void keep_web_process_environment_out(GAppLaunchContext* context) {
    for (const auto& name : platform::helper_only_variables())
        g_app_launch_context_unsetenv(context, name.c_str());
}

GtkShell::GtkShell(Options options)
    : m_options(std::move(options)),
      m_posted_source(g_source_new(&posted_source_funcs, sizeof(GSource))),
      // Thread-safe: makes the source ready for the next loop iteration.
      m_posted(std::make_shared<TaskQueue>([source = m_posted_source] { g_source_set_ready_time(source, 0); })) {
    g_source_set_priority(m_posted_source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        m_posted_source,
        [](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->m_posted->drain();
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(m_posted_source, nullptr);

    // Pictures in the web process pass through the C library's allocator (the canvas
    // a picture is drawn on, the pixels read back for the JPEG: blocks of 8 MB for a
    // full-HD screenshot). By default it hands such blocks back to the system at once,
    // so every picture was mapped anew and paid a page fault per 4 KiB, which costs
    // several times the picture work itself on virtual machines; the settings above
    // keep them. The engine's own allocator, with its hardened heaps, stays in place
    // for everything else. The web process inherits these values when the first view
    // starts it; a value set by the user is left as it is.
    // Programs the app starts for the user get an environment without them.
    for (const auto& [name, value] : kWebProcessEnvironment)
        platform::set_for_helpers_only(name, value);
    // The network process reads its settings when it starts, so they are set first.
    WebKitMemoryPressureSettings* network_watch = memory_pressure_settings(kNetworkProcessMemoryWatch);
    webkit_website_data_manager_set_memory_pressure_settings(network_watch);
    webkit_memory_pressure_settings_free(network_watch);
    WebKitMemoryPressureSettings* web_watch = memory_pressure_settings(kWebProcessMemoryWatch);
    m_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", web_watch, nullptr));
    webkit_memory_pressure_settings_free(web_watch);
    // No page cache and no memory cache of loaded resources: the pages are few and come
    // from the bundle in this process, and a decoded picture the engine kept for every
    // address it has seen would hold each screenshot's pixels long after its result.
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The web process decodes pasted and downloaded pictures and renders users' PDFs:
    // where the system can build one, it runs without access to the user's files, other
    // processes or the session bus beyond what pages need.
    webkit_web_context_set_sandbox_enabled(m_context, m_options.sandbox);
    webkit_web_context_register_uri_scheme(m_context, kScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

}

GtkShell::~GtkShell() {
    if (m_heap_release)
        g_source_remove(m_heap_release);
    // Tasks that never ran are dropped first, here on the main thread, while the
    // windows and the engine's objects they hold still exist; the replies they
    // release may post again, which the closed queue refuses. From now on a thread
    // that drops a reference on the engine's objects has it kept, not released.
    // Only then does the loop source go.
    m_posted->close();
    g_source_destroy(m_posted_source);
    g_source_unref(m_posted_source);
    m_windows.clear();
    g_clear_object(&m_context);
}

Window* GtkShell::find_window(const std::string& label) {
    for (auto& window : m_windows)
        if (window->label() == label)
            return window.get();
    return nullptr;
}

std::vector<std::string> GtkShell::labels() const {
    std::vector<std::string> labels;
    for (const auto& window : m_windows)
        labels.push_back(window->label());
    return labels;
}

Result<Window*> GtkShell::build_window(const WindowConfig& config) {
    if (find_window(config.label))
        return make_error("a window labelled " + config.label + " already exists");

    // Each view carries its bridge messages on a content manager of its own, so
    // a message tells which window sent it.
    WebKitUserContentManager* messages = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(messages, "ipc", nullptr);
    // Every view after the first is related to it, so that all windows share one
    // web process and context.
    WebKitWebView* view = nullptr;
    if (m_windows.empty())
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                            messages, "is-controlled-by-automation",
                                            m_options.automation ? TRUE : FALSE, nullptr));
    else
        // A related view takes the automation flag from the view it is related to;
        // the content manager that carries the bridge is given explicitly.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", m_windows.front()->view(),
                                            "user-content-manager", messages, nullptr));
    if (!view) {
        g_object_unref(messages);
        return make_error("cannot create the web view of " + config.label);
    }

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, m_options.automation);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, m_options.automation);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    if (config.min_width || config.min_height) {
        GdkGeometry hints{};
        hints.min_width = config.min_width.value_or(0);
        hints.min_height = config.min_height.value_or(0);
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // A fixed-size window takes its size from its content, so the view asks for it.
    if (!config.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    if (config.maximized)
        gtk_window_maximize(GTK_WINDOW(window));
    else
        gtk_window_unmaximize(GTK_WINDOW(window));
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
    // The compositor of a Wayland session places windows itself and ignores a move.
    if (config.x && config.y && !is_wayland_display())
        gtk_window_move(GTK_WINDOW(window), *config.x, *config.y);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorated);
    if (config.fullscreen)
        gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), config.skip_taskbar);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    auto owned = std::make_unique<GtkWebWindow>(*this, config, window, view, messages);
    GtkWebWindow* result = owned.get();
    m_windows.push_back(std::move(owned));

    std::string uri = std::string(kOrigin) + (config.route.starts_with('/') ? "" : "/") + config.route;
    webkit_web_view_load_uri(view, uri.c_str());
    if (config.visible)
        gtk_widget_show_all(window);
    else
        gtk_widget_show(GTK_WIDGET(view));
    return static_cast<Window*>(result);
}

void GtkShell::on_window_destroyed(GtkWebWindow* window) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                           [window](const auto& owned) { return owned.get() == window; });
    if (it == m_windows.end())
        return;
    // The window may be destroyed from inside one of its own methods; release it
    // once that call has returned.
    GtkWebWindow* released = it->release();
    m_windows.erase(it);
    if (m_options.on_window_destroyed)
        m_options.on_window_destroyed(released->label());
    g_idle_add(
        [](gpointer data) -> gboolean {
            delete static_cast<GtkWebWindow*>(data);
            return G_SOURCE_REMOVE;
        },
        released);
}

bool GtkShell::on_close_request(GtkWebWindow* window) {
    if (m_options.hides_on_close && m_options.hides_on_close(window->label())) {
        window->hide();
        return true;
    }
    return false;
}

void GtkShell::on_first_load(const std::string& label) {
    if (m_options.on_first_load)
        m_options.on_first_load(label);
    release_heap_soon();
}

// Start-up leaves freed memory in this process's heap (the bundle's files decompressed
// for the pages, the first requests' JSON); once the windows have loaded and answered
// their first requests, what is free goes back to the system. Each first load moves the
// release later, so it runs once after the last.
void GtkShell::release_heap_soon() {
    if (m_heap_release)
        g_source_remove(m_heap_release);
    m_heap_release = g_timeout_add_seconds(
        kHeapReleaseDelaySeconds,
        [](gpointer self) -> gboolean {
            malloc_trim(0);
            static_cast<GtkShell*>(self)->m_heap_release = 0;
            return G_SOURCE_REMOVE;
        },
        this);
}

GtkWindow* GtkShell::native_window(const std::string& label) {
    for (const auto& window : m_windows)
        if (window->label() == label)
            return GTK_WINDOW(window->widget());
    return nullptr;
}

WebKitWebView* GtkShell::automation_view() {
    return m_windows.empty() ? nullptr : m_windows.front()->view();
}

std::string GtkShell::label_of(WebKitWebView* view) const {
    for (const auto& window : m_windows)
        if (window->view() == view)
            return window->label();
    return {};
}

std::string GtkShell::window_meta(const std::string& label) const {
    Json facts = {{"label", label},
                  {"platform", m_options.platform},
                  {"arch", m_options.arch},
                  {"osVersion", m_options.os_version},
                  {"session", m_options.session}};
    return "<meta name=\"lumecta-window\" content=\"" + html_attribute(facts.dump()) + "\">";
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = m_options.assets.serve(path ? path : "/");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no view file for %s", path ? path : "/");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    if (asset->content_type == "text/html")
        insert_into_head(asset->body, window_meta(label_of(webkit_uri_scheme_request_get_web_view(request))));

    auto size = static_cast<gint64>(asset->body.size());
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    std::string content_type = asset->content_type;
    if (content_type.starts_with("text/") || content_type == "application/json")
        content_type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

namespace {

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const Json& message) {
    std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

void unref_reply(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
void unref_context(JSCContext* context) { g_object_unref(context); }

// Where one message's reply goes: WebKit's reply handle and the script context
// the reply is built in. Both are given up on the main thread only; the type
// sees to that wherever the last holder lets go.
struct ReplyChannel {
    MainThreadRef<WebKitScriptMessageReply, unref_reply> reply;
    MainThreadRef<JSCContext, unref_context> context;

    // Main thread.
    void send(const Json& message) const { send_reply(reply.get(), context.get(), message); }
};

// Holds a view's pending request until its reply is sent. A command may answer
// from any thread and a worker may hold this object last. The answer therefore
// moves the channel into the task that sends the reply on the main thread, which
// becomes its only owner: what a worker drops afterwards holds nothing of the
// engine's. If a command drops its reply without answering, the view still gets
// an error instead of waiting forever.
class PendingReply {
public:
    PendingReply(std::shared_ptr<TaskQueue> main, std::unique_ptr<ReplyChannel> channel)
        : m_main(std::move(main)), m_channel(std::move(channel)) {}
    ~PendingReply() { answer(Json{{"err", "the command ended without a reply"}}); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Any thread; only the first answer counts.
    void answer(Json message) {
        if (m_answered.exchange(true))
            return;
        m_main->post([channel = std::shared_ptr<ReplyChannel>(std::move(m_channel)), message = std::move(message)] {
            channel->send(message);
        });
    }

private:
    // Shared, so that a reply a thread still holds at exit never reaches a queue
    // that is gone.
    std::shared_ptr<TaskQueue> m_main;
    std::unique_ptr<ReplyChannel> m_channel;
    std::atomic<bool> m_answered{false};
};

}  // namespace

void GtkShell::receive_message(GtkWebWindow* sender, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Replies are built in the context the message came from; the UI process
    // needs no script engine of its own for them.
    auto channel = std::make_unique<ReplyChannel>(ReplyChannel{
        {m_posted, webkit_script_message_reply_ref(reply)},
        {m_posted, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))},
    });
    auto pending = std::make_shared<PendingReply>(m_posted, std::move(channel));
    ReplyFn reply_fn = [pending](Reply result) {
        pending->answer(result ? Json{{"ok", std::move(result.value())}} : Json{{"err", result.error()}});
    };

    char* json_text = jsc_value_to_json(value, 0);
    Json message = json_text ? Json::parse(json_text, nullptr, false) : Json();
    g_free(json_text);
    m_options.on_message(std::move(message), sender->label(), std::move(reply_fn));
}

void GtkShell::post(std::function<void()> task) { m_posted->post(std::move(task)); }

void GtkShell::emit(const std::string& event, const Json& payload, std::optional<std::string> target) {
    std::string script = "window.__lumectaEmit && window.__lumectaEmit(" + Json(event).dump() + ", " +
                         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
    post([this, script = std::move(script), target = std::move(target)] {
        for (const auto& window : m_windows) {
            if (target && window->label() != *target)
                continue;
            webkit_web_view_evaluate_javascript(window->view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
        }
    });
}

void GtkShell::quit(int code) {
    m_exit_code = code;
    gtk_main_quit();
}

int GtkShell::run() {
    gtk_main();
    return m_exit_code;
}

}  // namespace lumecta::shell::gtk
