// The Screenshot portal over the session bus: one call, then the answer arrives as
// the Response signal of a request object whose path is known before the call, so
// the signal is listened for first and cannot be missed.
#include "screenshot_portal.h"

#include <gio/gio.h>
#include <unistd.h>

namespace lumecta::screencapture {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

struct Answer {
    GMainLoop* loop = nullptr;
    bool done = false;
    guint32 response = 2;
    std::string uri;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &answer->response, &results);
    const char* uri = nullptr;
    if (results && g_variant_lookup(results, "uri", "&s", &uri) && uri)
        answer->uri = uri;
    if (results)
        g_variant_unref(results);
    answer->done = true;
    g_main_loop_quit(answer->loop);
}

std::string text_of(GError* error) { return error && error->message ? error->message : "unknown error"; }

}  // namespace

PortalShot take_portal_screenshot(std::chrono::milliseconds patience) {
    PortalShot shot;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        shot.error = "no session bus for the screenshot portal: " + text_of(error);
        g_clear_error(&error);
        return shot;
    }
    // The request's path is made from the caller's unique name and a token of ours.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender)
        if (c == '.')
            c = '_';
    std::string token = "lumecta" + std::to_string(getpid());
    std::string request_path = std::string(kPortalPath) + "/request/" + sender + "/" + token;

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Answer answer;
    answer.loop = g_main_loop_new(context, FALSE);
    // Signals carry the portal's unique name, so the sender is not matched by
    // its well-known name; the request path is ours alone.
    guint subscription = g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.portal.Request",
                                                            "Response", request_path.c_str(), nullptr,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortal, kPortalPath, "org.freedesktop.portal.Screenshot", "Screenshot",
        g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(patience.count()), nullptr, &error);
    if (!reply) {
        shot.error = "the desktop's screenshot portal is not available: " + text_of(error);
        g_clear_error(&error);
    } else {
        g_variant_unref(reply);
        // The answer may already be waiting; otherwise it is waited for, not longer than `patience`.
        GSource* timeout = g_timeout_source_new(static_cast<guint>(patience.count()));
        g_source_set_callback(
            timeout,
            [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            answer.loop, nullptr);
        g_source_attach(timeout, context);
        if (!answer.done)
            g_main_loop_run(answer.loop);
        g_source_destroy(timeout);
        g_source_unref(timeout);
        if (!answer.done) {
            shot.error = "the desktop's screenshot portal did not answer";
        } else if (answer.response != 0) {
            shot.error = answer.response == 1 ? "the desktop refused the screenshot"
                                              : "the desktop's screenshot portal failed";
        } else {
            char* path = g_filename_from_uri(answer.uri.c_str(), nullptr, nullptr);
            if (path)
                shot.path = path;
            else
                shot.error = "the screenshot portal gave no local file: " + answer.uri;
            g_free(path);
        }
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_loop_unref(answer.loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(bus);
    return shot;
}

}  // namespace lumecta::screencapture
