// The smallest WebKitGTK program that does what the app's start-up does: three
// related web views on the same embedded entry page, the first one shown. It is
// the yardstick for the app's start-up time, memory and bridge round trip.
//
//   bare_webkit_host                 print "loaded <ms>" when the first page has loaded
//   bare_webkit_host --bridge-bench  then time 1000 round trips on an echo handler
#include <cstring>
#include <iostream>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/process.h"
#include "shell/assets.h"
#include "shell/view_bundle.h"

namespace {

// Points at the AssetStore on main's stack. It is set before any view loads because serve
// dereferences it without a check.
lumecta::shell::AssetStore* g_assets = nullptr;
bool g_bridge_bench = false;
// Makes on_load act only on the first finished load, so the timing line and the bridge loop each
// happen once.
bool g_loaded = false;

void serve(WebKitURISchemeRequest* request, gpointer) {
    auto asset = g_assets->serve(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // g_bytes_new copies the body, so the response does not depend on the asset outliving this
    // call. The stream holds the bytes and the response holds the stream, so the unrefs below drop
    // only this function's own references.
    GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Replies to each ipc message with an object whose ok property is the message itself. Each awaited
// postMessage in the page therefore completes a full native round trip. TRUE tells WebKit that the
// reply is handled.
gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_object(jsc_value_get_context(value), nullptr, nullptr);
    jsc_value_object_set_property(answer, "ok", value);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// Awaits 50 postMessage calls per batch across 20 batches and keeps each batch's mean time per
// call. It returns index 10 of the 20 sorted means, the upper of the two middle values.
const char* kBridgeLoop = R"JS(
const ipc = window.webkit.messageHandlers.ipc;
const perCall = [];
for (let batch = 0; batch < 20; batch++) {
  const start = performance.now();
  for (let i = 0; i < 50; i++) await ipc.postMessage({ cmd: 'g_read', args: { key: 'capturing' }, label: 'main' });
  perCall.push((performance.now() - start) / 50);
}
perCall.sort((a, b) => a - b);
return perCall[10];
)JS";

// Prints the per-call milliseconds or the error, then quits the main loop either way.
void bridge_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        std::cout << "bridge " << jsc_value_to_double(value) << std::endl;
        g_object_unref(value);
    } else {
        std::cerr << "bridge bench failed: " << (error ? error->message : "?") << std::endl;
        g_clear_error(&error);
    }
    gtk_main_quit();
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED || g_loaded)
        return;
    g_loaded = true;
    // Prints nothing when the process start time cannot be determined.
    if (auto elapsed = lumecta::platform::ms_since_process_start())
        std::cout << "loaded " << *elapsed << std::endl;
    // Without --bridge-bench, nothing here quits the main loop after the first load.
    if (g_bridge_bench)
        webkit_web_view_call_async_javascript_function(view, kBridgeLoop, -1, nullptr, nullptr, nullptr, nullptr,
                                                       bridge_done, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Only argv[1] is checked, and this happens before gtk_init consumes any GTK options.
    g_bridge_bench = argc > 1 && std::strcmp(argv[1], "--bridge-bench") == 0;
    gtk_init(&argc, &argv);
    lumecta::shell::AssetStore assets(lumecta::shell::embedded_view_bundle());
    g_assets = &assets;

    WebKitWebContext* context = webkit_web_context_new();
    // The scheme is registered on a dedicated context, which the related views below inherit.
    webkit_web_context_register_uri_scheme(context, "lumecta", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "lumecta");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lumecta");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(echo), nullptr);

    WebKitWebView* first = nullptr;
    // The first view takes the context. The other two are related to it and inherit its context,
    // and all three share the content manager, so every view's ipc messages reach echo.
    for (int i = 0; i < 3; ++i) {
        WebKitWebView* view =
            first ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager",
                                                 content, nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content, nullptr));
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 950, 650);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        // Only the first window is shown. The other views load inside windows that are never
        // mapped.
        gtk_widget_show(GTK_WIDGET(view));
        if (!first) {
            first = view;
            g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
            gtk_widget_show_all(window);
        }
        // All three views load the entry page, but only the first one's load is timed.
        webkit_web_view_load_uri(view, "lumecta://localhost/");
    }
    gtk_main();
    return 0;
}
