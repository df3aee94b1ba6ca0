// Region selection in a Wayland session. Where the compositor offers the wlroots
// screen copy (sway, Hyprland and other wlroots compositors), each output is copied
// directly in its physical pixels; elsewhere a Wayland client cannot read the
// screen, so the picture comes from the desktop's Screenshot portal (the whole
// layout, taken once). The selection then runs on that frozen picture in one
// fullscreen GTK window per output. Each output's part of the portal's picture is
// brought to that output's own physical pixels first, so a selection on an output of scale 2
// keeps every pixel and one on an output of scale 1 is not enlarged. A selection
// stays on the output where the drag began.
//
// The live ("dynamic") mode has no live screen to select on here: it selects on
// the frozen picture as well.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <gdk/gdkwayland.h>

#include "backend.h"
#include "pill.h"
#include "screencopy.h"
#include "screenshot_portal.h"
#include "selection.h"

namespace lumecta::screencapture {
namespace {

using namespace std::chrono_literals;

// The desktop may ask the user whether the app may take screenshots; that answer
// is waited for this long.
constexpr auto kPortalPatience = 120s;

struct Session;

// One output: its picture in physical pixels and the window that shows it.
struct OutputView {
    Session* session = nullptr;
    Output output;
    cairo_surface_t* picture = nullptr;  // physical pixels, RGB24
    GtkWidget* window = nullptr;
    Selection selection{Rect{}};
    bool drag_here = false;
};

struct Session {
    std::vector<std::unique_ptr<OutputView>> views;
    bool hint = true;
    bool finished = false;
    std::optional<Picture> picture;

    void finish() {
        if (finished)
            return;
        finished = true;
        for (auto& view : views)
            gtk_widget_hide(view->window);
        gtk_main_quit();
    }
};

// The picture's part for `output`, brought to the output's physical size.
cairo_surface_t* physical_picture(cairo_surface_t* whole, const Output& output, const Rect& layout) {
    int width = cairo_image_surface_get_width(whole);
    int height = cairo_image_surface_get_height(whole);
    Rect part = picture_part(output, layout, width, height);
    cairo_surface_t* out =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, output.physical_width(), output.physical_height());
    cairo_t* cr = cairo_create(out);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (!part.empty()) {
        cairo_scale(cr, static_cast<double>(output.physical_width()) / part.width,
                    static_cast<double>(output.physical_height()) / part.height);
        cairo_set_source_surface(cr, whole, -part.x, -part.y);
        cairo_pattern_set_filter(cairo_get_source(cr),
                                 part.width == output.physical_width() ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(out);
    return out;
}

Picture crop(cairo_surface_t* surface, const Rect& part) {
    Picture picture;
    picture.width = part.width;
    picture.height = part.height;
    picture.pixels.resize(static_cast<std::size_t>(part.width) * part.height);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < part.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(part.y + y) * stride);
        std::uint32_t* out = picture.pixels.data() + static_cast<std::size_t>(y) * part.width;
        for (int x = 0; x < part.width; ++x)
            out[x] = row[part.x + x] & 0xffffff;
    }
    return picture;
}

void pill(cairo_t* cr, double x, double y, const std::string& text, double size) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    double height = size * 1.8;
    fill_pill(cr, x, y, extents.x_advance + size * 1.4, height);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, x + size * 0.7, y + height / 2 + size * 0.35);
    cairo_show_text(cr, text.c_str());
}

// Drawn in logical pixels; the picture is laid on at its physical resolution.
gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* view = static_cast<OutputView*>(data);
    const double scale = view->output.scale;
    cairo_save(cr);
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    cairo_set_source_surface(cr, view->picture, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 0.02, 0.03, 0.06, 0.5);
    Rect selected = view->selection.current();
    if (!selected.empty()) {
        // Everything but the selection is dimmed.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_rectangle(cr, 0, 0, view->output.physical_width(), view->output.physical_height());
        cairo_rectangle(cr, selected.x, selected.y, selected.width, selected.height);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
        cairo_set_line_width(cr, scale);
        cairo_rectangle(cr, selected.x - scale / 2, selected.y - scale / 2, selected.width + scale,
                        selected.height + scale);
        cairo_stroke(cr);
    } else {
        cairo_paint(cr);
    }
    cairo_restore(cr);
    if (!selected.empty()) {
        double y = selected.y / scale - 30;
        pill(cr, selected.x / scale, y < 4 ? selected.bottom() / scale + 8 : y, size_label(selected), 12);
    } else if (view->session->hint) {
        std::string hint = hint_text();
        pill(cr, view->output.logical.width / 2.0 - 170, 24, hint, 13);
    }
    return TRUE;
}

int to_physical(double logical, int scale) { return static_cast<int>(std::floor(logical * scale)); }

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* view = static_cast<OutputView*>(data);
    if (event->button == 3) {
        view->session->finish();
        return TRUE;
    }
    if (event->button != 1)
        return TRUE;
    for (auto& other : view->session->views)
        other->drag_here = false;
    view->drag_here = true;
    view->session->hint = false;
    view->selection.press(to_physical(event->x, view->output.scale), to_physical(event->y, view->output.scale));
    for (auto& other : view->session->views)
        gtk_widget_queue_draw(other->window);
    return TRUE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* view = static_cast<OutputView*>(data);
    if (!view->drag_here)
        return TRUE;
    view->selection.move(to_physical(event->x, view->output.scale), to_physical(event->y, view->output.scale));
    gtk_widget_queue_draw(widget);
    return TRUE;
}

gboolean on_release(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* view = static_cast<OutputView*>(data);
    if (event->button != 1 || !view->drag_here)
        return TRUE;
    view->drag_here = false;
    auto confirmed =
        view->selection.release(to_physical(event->x, view->output.scale), to_physical(event->y, view->output.scale));
    if (confirmed) {
        view->session->picture = crop(view->picture, *confirmed);
        view->session->finish();
    }
    gtk_widget_queue_draw(widget);
    return TRUE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval == GDK_KEY_Escape)
        static_cast<OutputView*>(data)->session->finish();
    return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<OutputView*>(data)->session->finish();
    return TRUE;
}

// The outputs as GDK knows them, in monitor order.
std::vector<Output> gdk_outputs(GdkDisplay* display) {
    std::vector<Output> outputs;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        outputs.push_back({{area.x, area.y, area.width, area.height}, gdk_monitor_get_scale_factor(monitor)});
    }
    return outputs;
}

// Each output's picture straight from the compositor, in GDK's monitor order, or
// nothing when the compositor does not offer the wlroots screen copy or the copy
// fails: the portal is asked then.
std::optional<std::vector<cairo_surface_t*>> copied_pictures(GdkDisplay* display) {
    // Set to "off", the portal is used even where the compositor could copy directly.
    const char* choice = g_getenv("LUMECTA_SCREENCOPY");
    if ((choice && std::string_view(choice) == "off") || !GDK_IS_WAYLAND_DISPLAY(display))
        return std::nullopt;
    std::vector<wl_output*> targets;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        targets.push_back(gdk_wayland_monitor_get_wl_output(gdk_display_get_monitor(display, i)));
    ScreencopyShot shot = copy_outputs(gdk_wayland_display_get_wl_display(display), targets);
    if (shot.offered && shot.error.empty() && shot.pictures.size() == targets.size())
        return std::move(shot.pictures);
    for (auto* picture : shot.pictures)
        cairo_surface_destroy(picture);
    return std::nullopt;
}

// Each output's picture cut out of the portal's picture of the whole layout and
// brought to the output's physical pixels.
std::vector<cairo_surface_t*> portal_pictures(const std::vector<Output>& outputs, std::string& error) {
    std::vector<cairo_surface_t*> pictures;
    PortalShot shot = take_portal_screenshot(kPortalPatience);
    if (!shot.error.empty()) {
        error = shot.error;
        return pictures;
    }
    cairo_surface_t* whole = cairo_image_surface_create_from_png(shot.path.c_str());
    // The portal's file holds the whole screen: it does not stay behind in the
    // temporary folder where the portal put it.
    if (std::string(shot.path).starts_with(g_get_tmp_dir()))
        g_unlink(shot.path.c_str());
    if (cairo_surface_status(whole) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(whole);
        error = "cannot read the screenshot the portal wrote: " + shot.path;
        return pictures;
    }
    std::vector<Rect> logical;
    for (const auto& output : outputs)
        logical.push_back(output.logical);
    Rect layout = bounds_of(logical);
    for (const auto& output : outputs)
        pictures.push_back(physical_picture(whole, output, layout));
    cairo_surface_destroy(whole);
    return pictures;
}

class WaylandBackend final : public CaptureBackend {
public:
    Outcome run(Mode) override {
        Outcome outcome;
        GdkDisplay* display = gdk_display_get_default();
        std::vector<Output> outputs = gdk_outputs(display);
        std::vector<cairo_surface_t*> pictures;
        if (auto copied = copied_pictures(display))
            pictures = std::move(*copied);
        else
            pictures = portal_pictures(outputs, outcome.error);
        if (!outcome.error.empty())
            return outcome;

        Session session;
        GdkCursor* crosshair = gdk_cursor_new_from_name(display, "crosshair");
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            auto view = std::make_unique<OutputView>();
            view->session = &session;
            view->output = outputs[i];
            view->picture = pictures[i];
            // The selection stays inside the picture the output shows, whatever its size.
            view->selection = Selection({0, 0, cairo_image_surface_get_width(pictures[i]),
                                         cairo_image_surface_get_height(pictures[i])});
            GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            view->window = window;
            gtk_window_set_title(GTK_WINDOW(window), "Lumecta screen capture");
            gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
            gtk_widget_set_app_paintable(window, TRUE);
            gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                              GDK_KEY_PRESS_MASK);
            g_signal_connect(window, "draw", G_CALLBACK(on_draw), view.get());
            g_signal_connect(window, "button-press-event", G_CALLBACK(on_press), view.get());
            g_signal_connect(window, "button-release-event", G_CALLBACK(on_release), view.get());
            g_signal_connect(window, "motion-notify-event", G_CALLBACK(on_motion), view.get());
            g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), view.get());
            g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), view.get());
            gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), gdk_display_get_default_screen(display),
                                             static_cast<int>(i));
            gtk_widget_realize(window);
            if (crosshair)
                gdk_window_set_cursor(gtk_widget_get_window(window), crosshair);
            session.views.push_back(std::move(view));
        }
        for (auto& view : session.views)
            gtk_widget_show(view->window);
        gtk_main();

        for (auto& view : session.views) {
            gtk_widget_destroy(view->window);
            cairo_surface_destroy(view->picture);
        }
        if (crosshair)
            g_object_unref(crosshair);
        // Let the compositor take the windows away before the picture is encoded.
        while (gtk_events_pending())
            gtk_main_iteration();
        outcome.picture = std::move(session.picture);
        return outcome;
    }
};

}  // namespace

std::unique_ptr<CaptureBackend> make_wayland_backend(std::string& error) {
    // An X11 display (XWayland) would show only the X11 programs' windows.
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(nullptr, nullptr)) {
        error = "cannot open the Wayland display";
        return nullptr;
    }
    return std::make_unique<WaylandBackend>();
}

}  // namespace lumecta::screencapture
