/*
 * Shows the app's tray icon on a Linux desktop. At construction, each ICO picture is decoded into
 * two forms: a pixmap variant for the StatusNotifierItem and its widest frame as a pixbuf for the
 * XEmbed icon. The item is then exported on the session bus with a libdbusmenu menu, and the
 * watcher's name is watched. When the watcher appears, the item registers with it and hides the
 * XEmbed icon. When it vanishes, without_host shows that icon on X11 or reports that the tray
 * cannot show on Wayland. The atomic `current` index picks one entry in both picture lists;
 * show_icon changes it from any thread, and widget updates are posted to the main thread.
 */
#include "shell/gtk/gtk_tray.h"

#include <atomic>
#include <map>
#include <mutex>

#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include "shell/gtk/gtk_shell.h"
#include "shell/tray_ico.h"

namespace lumecta::shell::gtk {
namespace {

// The object path where the item's properties and methods are served; the Menu property points
// hosts at kMenuPath, which the dbusmenu server serves.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The XML holds one interface, which export_item takes as interfaces[0].
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The pixmaps of one picture in the item's wire form: ARGB32 in network byte order.
GVariant* pixmap_variant(const std::vector<IconImage>& images) {
    // Each image becomes one (width, height, bytes) entry; an empty image list gives an empty
    // array, which hosts see as no picture.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& image : images) {
        std::vector<guchar> argb(image.rgba.size());
        // Moves alpha to the front: RGBA bytes (10, 20, 30, 255) become (255, 10, 20, 30). A
        // trailing partial pixel is skipped and its bytes stay zero.
        for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
            argb[i + 0] = image.rgba[i + 3];
            argb[i + 1] = image.rgba[i + 0];
            argb[i + 2] = image.rgba[i + 1];
            argb[i + 3] = image.rgba[i + 2];
        }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
    }
    // Sinks the floating result so the vector in Impl owns a full reference; on_property hands out
    // extra references and the destructor drops this one.
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// Straight RGBA with alpha, 8 bits per channel, rows width * 4 bytes apart; the pixbuf keeps its
// own reference to the bytes, so this one is dropped.
GdkPixbuf* pixbuf_of(const IconImage& image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                  image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// A file that fails to decode gives no images rather than an error, so its frame still gets an
// entry in both lists and later frames keep their indexes.
std::vector<IconImage> decoded(std::span<const unsigned char> ico) {
    auto images = decode_ico(ico);
    return images ? std::move(*images) : std::vector<IconImage>{};
}

}  // namespace

struct GtkTray::Impl {
    Shell* shell = nullptr;
    Callbacks callbacks;
    std::vector<TrayMenuEntry> entries;

    // The ICO files given, then what was made of them, by frame: index 0 is the
    // application icon, 1 + n processing frame n.
    GtkTray::Pictures pictures;
    // pixmaps and pixbufs run parallel to pictures, one entry per frame; a pixbuf entry is null
    // when its frame had no image.
    std::vector<GVariant*> pixmaps;
    std::vector<GdkPixbuf*> pixbufs;
    // Index into both lists. It is atomic because show_icon may store it from any thread while the
    // bus property getter and main-thread code read it.
    std::atomic<int> current{0};

    GDBusConnection* connection = nullptr;
    guint object_id = 0;
    guint owner_id = 0;
    guint watch_id = 0;
    std::string bus_name;
    bool watcher_present = false;
    // True until the first answer about the watcher, which alone may trigger on_unreachable.
    bool first_answer = true;

    DbusmenuServer* menu_server = nullptr;
    // Items held by the menu tree under menu_server, by entry id, so titles can change later.
    std::map<std::string, DbusmenuMenuitem*> menu_items;

    GtkStatusIcon* status_icon = nullptr;
    GtkWidget* popup = nullptr;
    std::map<std::string, GtkWidget*> popup_items;

    // Stops watching the name and gives up ownership first, so no watcher callbacks reach this
    // object during teardown. The object is unregistered while the connection is still referenced.
    ~Impl() {
        if (watch_id)
            g_bus_unwatch_name(watch_id);
        if (owner_id)
            g_bus_unown_name(owner_id);
        if (connection && object_id)
            g_dbus_connection_unregister_object(connection, object_id);
        if (menu_server)
            g_object_unref(menu_server);
        if (connection)
            g_object_unref(connection);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (status_icon)
            g_object_unref(status_icon);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (popup)
            gtk_widget_destroy(popup);
        for (auto* pixmap : pixmaps)
            g_variant_unref(pixmap);
        for (auto* pixbuf : pixbufs)
            g_object_unref(pixbuf);
    }

    void note(const std::string& text) const {
        if (callbacks.on_note)
            callbacks.on_note(text);
    }

    // One frame per ICO, in order, so frame index n matches pictures[n].
    void build_pictures() {
        auto add = [this](std::span<const unsigned char> ico) {
            auto images = decoded(ico);
            pixmaps.push_back(pixmap_variant(images));
            // The XEmbed icon takes one picture and scales it to the tray's size.
            const IconImage* largest = nullptr;
            for (const auto& image : images)
                if (!largest || image.width > largest->width)
                    largest = &image;
            pixbufs.push_back(largest ? pixbuf_of(*largest) : nullptr);
        };
        for (const auto& picture : pictures)
            add(picture);
        // The resting icon must exist even if none was given.
        if (pictures.empty())
            add({});
    }

    // ---- The menu, exported over D-Bus ----

    static void on_menu_item(DbusmenuMenuitem* item, guint, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumecta-id"));
        if (id && self->callbacks.on_item)
            self->callbacks.on_item(id);
    }

    // Ids count from 1, and separators take ids too: entries A, then B with separator_before, give
    // A = 1, separator = 2, B = 3. Each item keeps its entry id as object data, freed with the
    // item.
    void build_menu() {
        menu_server = dbusmenu_server_new(kMenuPath);
        DbusmenuMenuitem* root = dbusmenu_menuitem_new();
        int next_id = 1;
        for (const auto& entry : entries) {
            if (entry.separator_before) {
                DbusmenuMenuitem* separator = dbusmenu_menuitem_new_with_id(next_id++);
                dbusmenu_menuitem_property_set(separator, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
                dbusmenu_menuitem_child_append(root, separator);
                g_object_unref(separator);
            }
            DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(next_id++);
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.title.c_str());
            g_object_set_data_full(G_OBJECT(item), "lumecta-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item), this);
            dbusmenu_menuitem_child_append(root, item);
            menu_items[entry.id] = item;
            g_object_unref(item);
        }
        dbusmenu_server_set_root(menu_server, root);
        g_object_unref(root);
    }

    // ---- The StatusNotifierItem ----

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer data) {
        // Every method gets an empty reply, including ContextMenu and Scroll, so a caller is never
        // left waiting.
        auto* self = static_cast<Impl*>(data);
        // Only a left click (Activate) has an action; the host shows the exported
        // menu for a right click by itself, and a middle click or scroll does nothing.
        if (g_strcmp0(method, "Activate") == 0 && self->callbacks.on_activate)
            self->callbacks.on_activate();
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::string property = name;
        // Names not matched below, such as IconName or IconThemePath, answer an empty string,
        // which leaves hosts with the pixmap.
        if (property == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (property == "Id")
            return g_variant_new_string("lumecta");
        if (property == "Title")
            return g_variant_new_string("Lumecta");
        if (property == "Status")
            return g_variant_new_string("Active");
        if (property == "WindowId")
            return g_variant_new_int32(0);
        if (property == "IconPixmap")
            return g_variant_ref(self->pixmaps[static_cast<std::size_t>(self->current.load())]);
        if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        // The tray has no tooltip: an empty one.
        if (property == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "",
                                 "");
        if (property == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (property == "Menu")
            return g_variant_new_object_path(kMenuPath);
        return g_variant_new_string("");
    }

    void register_with_watcher() {
        // The call is not waited for: it has no reply callback and a 5 s timeout, so a refused
        // registration goes unnoticed.
        g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
    }

    // Also runs after a vanish when a watcher returns; the XEmbed icon is hidden only if it was
    // ever made.
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->watcher_present = true;
        self->first_answer = false;
        self->note("tray item registered with the StatusNotifierWatcher");
        self->register_with_watcher();
        self->set_status_icon_visible(false);
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->watcher_present = false;
        self->without_host("no StatusNotifierWatcher on the bus");
    }

    // No tray host speaks StatusNotifierItem: an XEmbed icon stands in on X11; a
    // Wayland session has none, and at start the app is told so.
    void without_host(const std::string& why) {
        // Read before it is cleared, so on_unreachable fires only if the very first answer was "no
        // host". On X11, by contrast, every vanish shows the XEmbed icon again.
        bool first = first_answer;
        first_answer = false;
        if (!is_wayland_display()) {
            note(why + ": the tray shows an XEmbed icon");
            set_status_icon_visible(true);
            return;
        }
        note(why + ": a Wayland session has no XEmbed tray, so the tray icon is not shown");
        if (first && callbacks.on_unreachable)
            callbacks.on_unreachable();
    }

    void export_item() {
        GError* error = nullptr;
        // Without a session bus nothing is exported and bus_name stays empty.
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!connection) {
            std::string why = std::string("no session bus (") + (error ? error->message : "unknown error") + ")";
            g_clear_error(&error);
            // Told from the loop, once the app has finished starting.
            shell->post([this, why] { without_host(why); });
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // Static, because the registration keeps a pointer to the table. It has no set_property
        // slot, so every property is read-only.
        static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
        object_id = g_dbus_connection_register_object(connection, kItemPath, node->interfaces[0], &vtable, this,
                                                      nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // For process 4321 this gives "org.kde.StatusNotifierItem-4321-1"; the fixed suffix allows
        // one item per process.
        bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        owner_id = g_bus_own_name_on_connection(connection, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                nullptr, nullptr, nullptr);
        build_menu();
        // Watcher callbacks come from the main loop, so the menu and name exist by then. If no
        // watcher is on the bus, the vanished callback runs first and leads to without_host.
        watch_id = g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_watcher_appeared, on_watcher_vanished, this, nullptr);
    }

    // ---- The XEmbed stand-in ----

    static void on_status_activate(GtkStatusIcon*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->callbacks.on_activate)
            self->callbacks.on_activate();
    }

    static void on_status_popup(GtkStatusIcon*, guint, guint, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // popup is never null here: it is made together with status_icon.
        gtk_menu_popup_at_pointer(GTK_MENU(self->popup), nullptr);
    }

    static void on_popup_item(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumecta-id"));
        if (id && self->callbacks.on_item)
            self->callbacks.on_item(id);
    }

    // Both the icon and its menu are made only the first time the icon must be shown; later calls
    // only toggle visibility. The popup is sunk so Impl owns it until the destructor.
    void set_status_icon_visible(bool visible) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!status_icon) {
            if (!visible)
                return;
            popup = gtk_menu_new();
            g_object_ref_sink(popup);
            for (const auto& entry : entries) {
                if (entry.separator_before)
                    gtk_menu_shell_append(GTK_MENU_SHELL(popup), gtk_separator_menu_item_new());
                GtkWidget* item = gtk_menu_item_new_with_label(entry.title.c_str());
                g_object_set_data_full(G_OBJECT(item), "lumecta-id", g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(on_popup_item), this);
                gtk_menu_shell_append(GTK_MENU_SHELL(popup), item);
                popup_items[entry.id] = item;
            }
            gtk_widget_show_all(popup);
            // The pixbuf may be null when the current frame decoded to nothing.
            status_icon = gtk_status_icon_new_from_pixbuf(pixbufs[static_cast<std::size_t>(current.load())]);
            gtk_status_icon_set_title(status_icon, "Lumecta");
            g_signal_connect(status_icon, "activate", G_CALLBACK(on_status_activate), this);
            g_signal_connect(status_icon, "popup-menu", G_CALLBACK(on_status_popup), this);
        }
        gtk_status_icon_set_visible(status_icon, visible);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // Main thread.
    void apply_titles(const std::vector<TrayMenuEntry>& changed) {
        // Titles are stored in `entries` too, so a popup built later shows them. Ids that match
        // nothing are ignored.
        for (const auto& entry : changed) {
            for (auto& own : entries)
                if (own.id == entry.id)
                    own.title = entry.title;
            if (auto it = menu_items.find(entry.id); it != menu_items.end())
                dbusmenu_menuitem_property_set(it->second, DBUSMENU_MENUITEM_PROP_LABEL, entry.title.c_str());
            if (auto it = popup_items.find(entry.id); it != popup_items.end())
                gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), entry.title.c_str());
        }
    }

    // Main thread.
    void apply_status_icon_picture() {
        // Reads `current` when it runs, so several queued updates all show the latest frame.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (status_icon)
            gtk_status_icon_set_from_pixbuf(status_icon, pixbufs[static_cast<std::size_t>(current.load())]);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
};

// The pictures must be built before export_item, because the bus may ask for IconPixmap as soon as
// the object is registered.
GtkTray::GtkTray(Shell& shell, std::vector<TrayMenuEntry> entries, Pictures pictures, Callbacks callbacks)
    : m_shell(shell), m_impl(std::make_unique<Impl>()) {
    m_impl->shell = &shell;
    m_impl->pictures = std::move(pictures);
    m_impl->callbacks = std::move(callbacks);
    m_impl->entries = std::move(entries);
    m_impl->build_pictures();
    m_impl->export_item();
}

GtkTray::~GtkTray() = default;

void GtkTray::set_titles(const std::vector<TrayMenuEntry>& entries) {
    // The entries are copied into the task, which runs later on the main thread through a raw Impl
    // pointer.
    m_shell.post([impl = m_impl.get(), entries] { impl->apply_titles(entries); });
}

void GtkTray::show_icon(int frame) {
    const auto count = static_cast<int>(m_impl->pixmaps.size());
    // Frame n maps to index n + 1. With 3 pictures, frame 1 gives 2, while frame 2 gives 3, which
    // is out of range, so the resting icon (0) shows; a negative frame also gives 0.
    int index = frame < 0 || frame + 1 >= count ? 0 : frame + 1;
    // Showing the same frame again sends no signal and posts nothing.
    if (m_impl->current.exchange(index) == index)
        return;
    // Signals may be sent from any thread; hosts then read IconPixmap again.
    if (m_impl->connection && m_impl->object_id)
        g_dbus_connection_emit_signal(m_impl->connection, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewIcon",
                                      nullptr, nullptr);
    // The XEmbed icon is a widget: it changes on the main thread (which knows
    // whether it exists).
    m_shell.post([impl = m_impl.get()] { impl->apply_status_icon_picture(); });
}

// Empty when there was no session bus, since export_item then returns before setting it.
std::string GtkTray::bus_name() const { return m_impl->bus_name; }

}  // namespace lumecta::shell::gtk
