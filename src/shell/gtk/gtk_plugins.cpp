#include "shell/gtk/gtk_plugins.h"

#include <memory>
#include <optional>

#include <gtk/gtk.h>

#include "shell/plugins/dialog/dialog_args.h"
#include "shell/plugins/opener/browser_url.h"
#include "shell/plugins/theme/theme_name.h"

namespace lumecta::shell::gtk {
namespace {

namespace dialog = plugins::dialog;

Reply unknown_operation(const std::string& plugin, const std::string& op) {
    return make_error("unknown operation " + op + " of plugin " + plugin);
}

// ---- Dialogs -------------------------------------------------------------------

// The one answer a dialog owes its request. The dialog's response gives the
// answer; if the dialog is destroyed without one (its owner window went away),
// the request gets the answer of a cancelled dialog instead of waiting forever.
struct PendingDialog {
    ReplyFn reply;
    Json cancel_answer;
    bool answered = false;

    void answer(Reply result) {
        if (answered)
            return;
        answered = true;
        reply(std::move(result));
    }
};

void on_dialog_destroyed(GtkWidget*, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    pending->answer(pending->cancel_answer);
    delete pending;
}

// Makes `dialog` belong to the calling window: modal to that window alone (each
// owner gets a window group of its own, so a dialog blocks its own window but not
// the others), closed with it, and, while the owner is shown, transient for it and
// centred on it. A hidden window (the settings window asks things while hidden)
// has nothing on screen to attach to, so its dialog stands on its own, centred.
void attach_to_owner(GtkWidget* dialog, GtkWindow* owner) {
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_modal(window, TRUE);
    if (!owner) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        return;
    }
    if (!gtk_window_has_group(owner)) {
        GtkWindowGroup* group = gtk_window_group_new();
        gtk_window_group_add_window(group, owner);
        g_object_unref(group);
    }
    gtk_window_group_add_window(gtk_window_get_group(owner), window);
    if (gtk_widget_get_visible(GTK_WIDGET(owner))) {
        gtk_window_set_transient_for(window, owner);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    // Without a transient parent GTK does not close the dialog with the window,
    // so that is done here for both cases.
    g_signal_connect_object(owner, "destroy", G_CALLBACK(gtk_widget_destroy), dialog, G_CONNECT_SWAPPED);
}

// Shows `dialog` without blocking the event loop; `on_response` turns the
// dialog's response into the request's answer, then the dialog is destroyed.
using ResponseFn = Json (*)(GtkDialog* dialog, int response);

struct ResponseHandler {
    PendingDialog* pending;
    ResponseFn to_answer;
};

void on_dialog_response(GtkDialog* dialog, int response, gpointer data) {
    auto* handler = static_cast<ResponseHandler*>(data);
    handler->pending->answer(handler->to_answer(dialog, response));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void run_dialog(GtkWidget* dialog, GtkWindow* owner, Json cancel_answer, ResponseFn to_answer, ReplyFn reply) {
    attach_to_owner(dialog, owner);
    auto* pending = new PendingDialog{std::move(reply), std::move(cancel_answer)};
    auto* handler = new ResponseHandler{pending, to_answer};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response), handler,
                          [](gpointer data, GClosure*) { delete static_cast<ResponseHandler*>(data); },
                          GConnectFlags{});
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), pending);
    gtk_window_present(GTK_WINDOW(dialog));
}

GtkMessageType message_type(dialog::MessageKind kind) {
    switch (kind) {
    case dialog::MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case dialog::MessageKind::Error: return GTK_MESSAGE_ERROR;
    case dialog::MessageKind::Info: break;
    }
    return GTK_MESSAGE_INFO;
}

GtkWidget* new_message_dialog(GtkMessageType type, GtkButtonsType buttons, const std::string& message,
                              const std::string& title) {
    // The text goes through "%s" so that it is shown as it is, never as a format
    // or as markup.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    return dialog;
}

void show_message(const dialog::MessageArgs& args, GtkWindow* owner, ReplyFn reply) {
    GtkWidget* box = new_message_dialog(message_type(args.kind), GTK_BUTTONS_OK, args.message, args.title);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    run_dialog(box, owner, nullptr, [](GtkDialog*, int) { return Json(nullptr); }, std::move(reply));
}

// A button whose label is shown exactly as given: no underline mnemonics.
GtkWidget* add_plain_button(GtkWidget* dialog, const std::string& label, int response) {
    GtkWidget* button = gtk_button_new_with_label(label.c_str());
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_show(button);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, response);
    return button;
}

void show_question(const dialog::AskArgs& args, bool confirm, GtkWindow* owner, ReplyFn reply) {
    GtkWidget* box = new_message_dialog(confirm ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                        args.message, args.title);
    add_plain_button(box, args.cancel_label, GTK_RESPONSE_CANCEL);
    GtkWidget* ok = add_plain_button(box, args.ok_label, GTK_RESPONSE_OK);
    // Enter answers yes, Escape or closing the box answers no.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    gtk_widget_grab_focus(ok);
    run_dialog(
        box, owner, false, [](GtkDialog*, int response) { return Json(response == GTK_RESPONSE_OK); },
        std::move(reply));
}

void add_filters(GtkFileChooser* chooser, const std::vector<dialog::FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            // Checked when the arguments were read.
            if (auto pattern = dialog::extension_pattern(extension))
                gtk_file_filter_add_pattern(gtk_filter, pattern->c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

dialog::DefaultPath default_path_of(const std::string& path) {
    return dialog::split_default_path(path, g_file_test(path.c_str(), G_FILE_TEST_IS_DIR));
}

// Folders given as relative paths have no sound base here, so only absolute
// folders are opened.
void open_folder(GtkFileChooser* chooser, const std::string& folder) {
    if (!folder.empty() && g_path_is_absolute(folder.c_str()))
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
}

Json chosen_path(GtkDialog* dialog, int response) {
    if (response != GTK_RESPONSE_ACCEPT)
        return nullptr;
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (!path)
        return nullptr;
    Json answer = path;
    g_free(path);
    return answer;
}

Json chosen_paths(GtkDialog* dialog, int response) {
    if (response != GTK_RESPONSE_ACCEPT)
        return nullptr;
    Json answer = Json::array();
    GSList* paths = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = paths; item; item = item->next)
        answer.push_back(static_cast<const char*>(item->data));
    g_slist_free_full(paths, g_free);
    return answer;
}

void show_open(const dialog::OpenArgs& args, GtkWindow* owner, ReplyFn reply) {
    GtkFileChooserAction action = args.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = !args.title.empty() ? args.title : args.directory ? "Open Folder" : "Open File";
    GtkWidget* chooser = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                     "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(file_chooser, TRUE);
    gtk_file_chooser_set_select_multiple(file_chooser, args.multiple);
    if (!args.directory)
        add_filters(file_chooser, args.filters);
    if (args.default_path) {
        auto where = default_path_of(*args.default_path);
        open_folder(file_chooser, where.folder);
        std::string file = where.folder.empty() ? "" : where.folder + "/" + where.name;
        if (!where.name.empty() && g_path_is_absolute(file.c_str()) && g_file_test(file.c_str(), G_FILE_TEST_EXISTS))
            gtk_file_chooser_set_filename(file_chooser, file.c_str());
    }
    run_dialog(chooser, owner, nullptr, args.multiple ? chosen_paths : chosen_path, std::move(reply));
}

void show_save(const dialog::SaveArgs& args, GtkWindow* owner, ReplyFn reply) {
    std::string title = !args.title.empty() ? args.title : "Save File";
    GtkWidget* chooser = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                     GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(file_chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    add_filters(file_chooser, args.filters);
    if (args.default_path) {
        auto where = default_path_of(*args.default_path);
        open_folder(file_chooser, where.folder);
        if (!where.name.empty())
            gtk_file_chooser_set_current_name(file_chooser, where.name.c_str());
    }
    run_dialog(chooser, owner, nullptr, chosen_path, std::move(reply));
}

void dialog_plugin(GtkShell& shell, const PluginCall& call, ReplyFn reply) {
    GtkWindow* owner = shell.native_window(call.label);
    const std::string& op = call.op;
    if (op == "message") {
        auto args = dialog::read_message_args(call.args);
        if (!args)
            return reply(make_error(args.error()));
        show_message(*args, owner, std::move(reply));
    } else if (op == "ask" || op == "confirm") {
        bool confirm = op == "confirm";
        auto args = dialog::read_ask_args(call.args, confirm);
        if (!args)
            return reply(make_error(args.error()));
        show_question(*args, confirm, owner, std::move(reply));
    } else if (op == "open") {
        auto args = dialog::read_open_args(call.args);
        if (!args)
            return reply(make_error(args.error()));
        show_open(*args, owner, std::move(reply));
    } else if (op == "save") {
        auto args = dialog::read_save_args(call.args);
        if (!args)
            return reply(make_error(args.error()));
        show_save(*args, owner, std::move(reply));
    } else {
        reply(unknown_operation("dialog", op));
    }
}

// ---- Clipboard, browser, system facts -----------------------------------------------

// Whether a window of the app has the keyboard focus now.
bool app_has_focus() {
    bool focused = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !focused; item = item->next)
        focused = gtk_window_is_active(GTK_WINDOW(item->data));
    g_list_free(windows);
    return focused;
}

// A copy in a Wayland session, answered only once the compositor has shown it
// took the text. The compositor rejects a client's selection silently when
// another client set a newer one since this client's last input, so setting the
// text proves nothing. While a window of the app has the keyboard, the compositor
// sends every new selection to the app (the owner-change signal); that is the
// confirmation. Without the keyboard nothing can be confirmed, and the copy is
// reported as failed rather than as done.
struct WaylandCopy {
    ReplyFn reply;
    GtkClipboard* clipboard = nullptr;
    gulong handler = 0;
    guint timeout = 0;

    void finish(Reply result) {
        g_signal_handler_disconnect(clipboard, handler);
        if (timeout)
            g_source_remove(timeout);
        reply(std::move(result));
        delete this;
    }
};

constexpr guint kCopyConfirmationMs = 1500;
constexpr const char* kCopyRefused =
    "the desktop did not take the text for the clipboard: another program set the clipboard since Lumecta last "
    "had the keyboard";
constexpr const char* kCopyWithoutFocus =
    "the text could not be put on the clipboard: in this desktop session only the window that has the keyboard "
    "can set the clipboard";

void write_text_wayland(GtkClipboard* clipboard, const std::string& text, ReplyFn reply) {
    if (!app_has_focus())
        return reply(make_error(kCopyWithoutFocus));
    auto* copy = new WaylandCopy{std::move(reply), clipboard};
    copy->handler = g_signal_connect(clipboard, "owner-change",
                                     G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer data) {
                                         static_cast<WaylandCopy*>(data)->finish(Json(nullptr));
                                     }),
                                     copy);
    copy->timeout = g_timeout_add(kCopyConfirmationMs,
                                  [](gpointer data) -> gboolean {
                                      auto* pending = static_cast<WaylandCopy*>(data);
                                      // The source ends with this call; finish() must not remove it again.
                                      pending->timeout = 0;
                                      pending->finish(make_error(kCopyRefused));
                                      return G_SOURCE_REMOVE;
                                  },
                                  copy);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gdk_display_flush(gdk_display_get_default());
}

void clipboard_plugin(const PluginCall& call, ReplyFn reply) {
    if (call.op != "write_text")
        return reply(unknown_operation("clipboard", call.op));
    auto text = call.args.find("text");
    if (text == call.args.end() || !text->is_string())
        return reply(make_error("missing string argument `text`"));
    const auto& value = text->get_ref<const std::string&>();
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (is_wayland_display())
        return write_text_wayland(clipboard, value, std::move(reply));
    gtk_clipboard_set_text(clipboard, value.data(), static_cast<gint>(value.size()));
    // A clipboard manager, where one runs, takes a copy now and again at exit, so
    // the text outlives this process; without one both calls return at once.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    gtk_clipboard_store(clipboard);
    reply(Json(nullptr));
}

void on_browser_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ReplyFn> reply(static_cast<ReplyFn*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        (*reply)(Json(nullptr));
        return;
    }
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    (*reply)(make_error("cannot open the address in the browser: " + text));
}

void opener_plugin(const PluginCall& call, ReplyFn reply) {
    if (call.op != "open_url")
        return reply(unknown_operation("opener", call.op));
    auto url = call.args.find("url");
    if (url == call.args.end() || !url->is_string())
        return reply(make_error("missing string argument `url`"));
    const auto& address = url->get_ref<const std::string&>();
    if (auto checked = plugins::opener::check_browser_url(address); !checked)
        return reply(make_error(checked.error()));
    // The default handler of the scheme is started directly, never through a
    // shell, so the address cannot become part of a command line.
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
    keep_web_process_environment_out(G_APP_LAUNCH_CONTEXT(context));
    g_app_info_launch_default_for_uri_async(address.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr,
                                            on_browser_launched, new ReplyFn(std::move(reply)));
    g_object_unref(context);
}

void os_plugin(GtkShell& shell, const PluginCall& call, ReplyFn reply) {
    if (call.op != "info")
        return reply(unknown_operation("os", call.op));
    const auto& options = shell.options();
    reply(Json{{"platform", options.platform}, {"arch", options.arch}, {"version", options.os_version}});
}

// ---- Theme ---------------------------------------------------------------------

std::string current_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    char* name = nullptr;
    gboolean prefer_dark = FALSE;
    if (settings)
        g_object_get(settings, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    const char* theme_override = g_getenv("GTK_THEME");
    std::string theme = plugins::theme::theme_name(
        theme_override ? std::optional<std::string>(theme_override) : std::nullopt, name ? name : "", prefer_dark);
    g_free(name);
    return theme;
}

// Follows the two settings that make the toolkit light or dark and tells every
// window when the result changes; a change of theme between two light (or two
// dark) themes is not an event for the views.
class ThemeWatcher {
public:
    explicit ThemeWatcher(GtkShell& shell) : m_shell(shell), m_theme(current_theme()) {
        if (GtkSettings* settings = gtk_settings_get_default()) {
            g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_notify), this);
            g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_notify), this);
        }
    }

private:
    static void on_notify(GObject*, GParamSpec*, gpointer self) {
        auto* watcher = static_cast<ThemeWatcher*>(self);
        std::string theme = current_theme();
        if (theme == watcher->m_theme)
            return;
        watcher->m_theme = theme;
        watcher->m_shell.emit("theme://changed", Json(theme), std::nullopt);
    }

    GtkShell& m_shell;
    std::string m_theme;
};

void theme_plugin(const PluginCall& call, ReplyFn reply) {
    if (call.op != "get")
        return reply(unknown_operation("theme", call.op));
    reply(Json(current_theme()));
}

// ---- Dialogs native code opens ---------------------------------------------------

class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(GtkShell& shell) : m_shell(shell) {}

    void show_error(const std::string& owner, const std::string& title, const std::string& text) override {
        dialog::MessageArgs args{text, title, dialog::MessageKind::Error};
        show_message(args, m_shell.native_window(owner), [](Reply) {});
    }

    void open_file(const std::string& owner, const std::vector<FileFilter>& filters,
                   std::function<void(std::optional<std::string>)> done) override {
        dialog::OpenArgs args;
        args.filters = filters;
        show_open(args, m_shell.native_window(owner), [done = std::move(done)](Reply reply) {
            if (reply && reply->is_string())
                done(reply->get<std::string>());
            else
                done(std::nullopt);
        });
    }

private:
    GtkShell& m_shell;
};

}  // namespace

std::unique_ptr<Dialogs> make_native_dialogs(GtkShell& shell) { return std::make_unique<GtkDialogs>(shell); }

void register_gtk_plugins(PluginRegistry& dispatcher, GtkShell& shell) {
    dispatcher.register_plugin("dialog", [&shell](const PluginCall& call, ReplyFn reply) {
        dialog_plugin(shell, call, std::move(reply));
    });
    dispatcher.register_plugin("clipboard", clipboard_plugin);
    dispatcher.register_plugin("opener", opener_plugin);
    dispatcher.register_plugin("os", [&shell](const PluginCall& call, ReplyFn reply) {
        os_plugin(shell, call, std::move(reply));
    });
    dispatcher.register_plugin("theme", theme_plugin);
    // The settings object lives as long as the display, which outlives the
    // event loop; the watcher lives as long as the process.
    static ThemeWatcher* watcher = nullptr;
    if (!watcher)
        watcher = new ThemeWatcher(shell);
}

}  // namespace lumecta::shell::gtk
