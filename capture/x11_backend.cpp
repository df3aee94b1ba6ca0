// Region selection on X11: plain Xlib with the shared-memory extension for the
// screen grab and cairo (over XRender) for drawing, so the overlay is on screen
// within a few milliseconds of the program starting.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "backend.h"
#include "pill.h"
#include "selection.h"

namespace lumecta::screencapture {
namespace {

// Lets the user pick a rectangle of the screen on X11 and returns its pixels as 0x00RRGGBB words,
// in one of two modes. General mode copies the root window into a server-side pixmap, makes a
// dimmed copy, and shows one override-redirect window per monitor whose back buffer is repainted
// from those two pixmaps as the selection changes; the region is then read back from the frozen
// copy through ScreenGrab. Dynamic mode keeps the screen live: input-only windows catch the
// pointer, and four thin coloured windows plus a label window draw the frame. When the selection
// is confirmed, it hides them all and reads the region from the root window. Both modes feed
// events through one handler into a Selection bounded by the monitors found at construction. The
// direct path in ScreenGrab::crop copies 32-bit pixels with memcpy, which only gives the right
// words on a little-endian host.
static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

// X errors are reported here instead of ending the program; calls that may
// fail (shared memory, grabs) check the code afterwards.
int g_last_x_error = 0;
// Installed as the Xlib error handler; it only stores the code. Callers reset g_last_x_error to
// zero, then call XSync so any error has arrived before they read it.
int record_x_error(Display*, XErrorEvent* event) {
    g_last_x_error = event->error_code;
    return 0;
}


// A screen grab held in an XImage, through shared memory when the server offers it.
class ScreenGrab {
public:
    // The visual and depth must be those of the drawable being grabbed, since the shared image is
    // created with them.
    ScreenGrab(Display* display, Visual* visual, int depth) : m_display(display), m_visual(visual), m_depth(depth) {}
    ScreenGrab(const ScreenGrab&) = delete;
    ScreenGrab& operator=(const ScreenGrab&) = delete;
    ~ScreenGrab() { release(); }

    // Grabs `area` of `drawable`. False when the server refuses.
    bool grab(Drawable drawable, const Rect& area) {
        // Drops any earlier image and segment, so one ScreenGrab can be reused for several grabs.
        release();
        // Shared memory is tried first. If it fails at any step, the second release clears the
        // half-built image and segment before the plain XGetImage path is used.
        if (!(XShmQueryExtension(m_display) && grab_shared(drawable, area))) {
            release();
            m_image = XGetImage(m_display, drawable, area.x, area.y, static_cast<unsigned>(area.width),
                                static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
        }
        if (!m_image)
            return false;
        // An image read from a pixmap carries no colour masks (a pixmap has no
        // visual); its pixels are in the layout of the screen's visual.
        if (!m_image->red_mask && !m_image->green_mask && !m_image->blue_mask) {
            // Copying the visual's masks lets crop and to_rgb decode the pixels the same way for
            // pixmap and window sources.
            m_image->red_mask = m_visual->red_mask;
            m_image->green_mask = m_visual->green_mask;
            m_image->blue_mask = m_visual->blue_mask;
        }
        return true;
    }

    XImage* image() const { return m_image; }

    bool shared() const { return m_shared; }
    XShmSegmentInfo* segment() { return &m_segment; }

    // The grabbed pixels as 0x00RRGGBB words, for the region `part` of the grab.
    Picture crop(const Rect& part) const {
        Picture picture;
        picture.width = part.width;
        picture.height = part.height;
        picture.pixels.resize(static_cast<std::size_t>(part.width) * part.height);
        // The fast path applies only when the pixels are already 32-bit words with red, green and
        // blue in the low three bytes, least significant byte first. Any other layout goes through
        // XGetPixel and to_rgb one pixel at a time.
        const bool direct = m_image->bits_per_pixel == 32 && m_image->red_mask == 0xff0000 &&
                            m_image->green_mask == 0xff00 && m_image->blue_mask == 0xff &&
                            m_image->byte_order == LSBFirst;
        for (int y = 0; y < part.height; ++y) {
            std::uint32_t* out = picture.pixels.data() + static_cast<std::size_t>(y) * part.width;
            if (direct) {
                const char* row = m_image->data + static_cast<std::size_t>(part.y + y) * m_image->bytes_per_line +
                                  static_cast<std::size_t>(part.x) * 4;
                // Copies a whole row at once; the loop below then clears the top byte, which may
                // hold padding or alpha, so every word is 0x00RRGGBB.
                std::memcpy(out, row, static_cast<std::size_t>(part.width) * 4);
                for (int x = 0; x < part.width; ++x)
                    out[x] &= 0xffffff;
            } else {
                for (int x = 0; x < part.width; ++x)
                    out[x] = to_rgb(XGetPixel(m_image, part.x + x, part.y + y));
            }
        }
        return picture;
    }

private:
    // Creates the image header, a private segment sized bytes_per_line × height, attaches it
    // locally and on the server, then reads the area into it. Each failure returns false and
    // leaves partial state for release() to undo.
    bool grab_shared(Drawable drawable, const Rect& area) {
        m_image = XShmCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, nullptr, &m_segment,
                                  static_cast<unsigned>(area.width), static_cast<unsigned>(area.height));
        if (!m_image)
            return false;
        m_segment.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(m_image->bytes_per_line) * m_image->height, IPC_CREAT | 0600);
        if (m_segment.shmid < 0)
            return false;
        m_segment.shmaddr = m_image->data = static_cast<char*>(shmat(m_segment.shmid, nullptr, 0));
        m_segment.readOnly = False;
        // shmat reports failure as (void*)-1, not as null. Resetting the pointers to null keeps
        // release() from calling shmdt on that value.
        if (m_segment.shmaddr == reinterpret_cast<char*>(-1)) {
            m_segment.shmaddr = m_image->data = nullptr;
            return false;
        }
        g_last_x_error = 0;
        XShmAttach(m_display, &m_segment);
        // The sync makes the server process XShmAttach, so an attach error reaches record_x_error
        // before g_last_x_error is checked.
        XSync(m_display, False);
        // Removed now, so the segment goes with the process whatever happens.
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
        if (g_last_x_error != 0)
            return false;
        // Set before XShmGetImage, so that release() still detaches the segment from the server if
        // the read fails.
        m_attached = true;
        m_shared = true;
        if (!XShmGetImage(m_display, drawable, m_image, area.x, area.y, AllPlanes))
            return false;
        return true;
    }

    // Scales each channel from its mask width to 0–255. For a 5-bit red mask 0xf800: shift is 11
    // and max is 31, so a raw value of 16 gives 16*255/31 = 131, and 31 gives 255. A zero mask
    // yields 0 for that channel.
    std::uint32_t to_rgb(unsigned long pixel) const {
        auto channel = [pixel](unsigned long mask) -> std::uint32_t {
            if (!mask)
                return 0;
            int shift = std::countr_zero(mask);
            unsigned long max = mask >> shift;
            return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / max);
        };
        return (channel(m_image->red_mask) << 16) | (channel(m_image->green_mask) << 8) | channel(m_image->blue_mask);
    }

public:
    // The order matters. The server detaches first, then the local mapping is dropped, and data is
    // set to null before XDestroyImage so that it does not try to free memory that came from
    // shmat.
    void release() {
        if (m_attached) {
            XShmDetach(m_display, &m_segment);
            m_attached = false;
        }
        if (m_image) {
            if (m_segment.shmaddr) {
                shmdt(m_segment.shmaddr);
                m_image->data = nullptr;
                m_segment.shmaddr = nullptr;
            }
            XDestroyImage(m_image);
            m_image = nullptr;
        }
        m_shared = false;
        // Clearing the segment resets shmaddr, so a later release() or grab() does not touch an
        // old mapping.
        m_segment = {};
    }

private:
    Display* m_display;
    Visual* m_visual;
    int m_depth;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_segment{};
    bool m_attached = false;
    bool m_shared = false;
};

// The size of the interface in device pixels per logical pixel: the desktop's
// Xft.dpi over 96, or GDK_SCALE when set. Only the frame, handles and labels
// scale; the picture is always taken in physical pixels.
double ui_scale(Display* display) {
    // An integer GDK_SCALE from 1 to 4 wins outright; fractional parts are dropped by atoi, and
    // values outside that range fall through to Xft.dpi.
    if (const char* scale = std::getenv("GDK_SCALE")) {
        int value = std::atoi(scale);
        if (value >= 1 && value <= 4)
            return value;
    }
    double scale = 1.0;
    if (const char* resources = XResourceManagerString(display)) {
        std::string text = resources;
        auto at = text.find("Xft.dpi:");
        if (at != std::string::npos) {
            // The number starts right after the 8-character key. For "Xft.dpi: 144", atof skips
            // the space and reads 144, giving a scale of 1.5. The result is clamped to between 1
            // and 4.
            double dpi = std::atof(text.c_str() + at + 8);
            if (dpi > 0)
                scale = dpi / 96.0;
        }
    }
    return std::clamp(scale, 1.0, 4.0);
}

// Builds the list of monitor rectangles in root coordinates that the overlays cover. The result is
// never empty: without RandR, or when every monitor is dropped, it holds the whole screen.
std::vector<Rect> find_monitors(Display* display, Window root) {
    std::vector<Rect> monitors;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(display, &event_base, &error_base)) {
        int count = 0;
        if (XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count)) {
            for (int i = 0; i < count; ++i)
                if (info[i].width > 0 && info[i].height > 0)
                    monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
            XRRFreeMonitors(info);
        }
    }
    // Monitors reported partly off the root window are clipped to it, and any that end up empty
    // are removed.
    Rect screen{0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
    for (auto& monitor : monitors)
        monitor = intersect(monitor, screen);
    std::erase_if(monitors, [](const Rect& monitor) { return monitor.empty(); });
    // A monitor inside another (a mirrored display, or a screen's own monitor
    // beside the ones it was split into) needs no overlay of its own.
    for (std::size_t i = 0; i < monitors.size();) {
        bool covered = false;
        // A monitor is dropped when another one contains it. For two identical rectangles, only
        // the later one counts as covered (j < i), so exactly one of them survives.
        for (std::size_t j = 0; j < monitors.size() && !covered; ++j)
            covered = j != i && intersect(monitors[i], monitors[j]) == monitors[i] &&
                      (monitors[i] != monitors[j] || j < i);
        if (covered)
            monitors.erase(monitors.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    if (monitors.empty())
        monitors.push_back(screen);
    return monitors;
}

// Result of one input event: keep going, a region was confirmed, or the user cancelled.
enum class Step { Continue, Confirmed, Cancelled };

class X11Backend final : public CaptureBackend {
public:
    explicit X11Backend(Display* display)
        : m_display(display),
          m_screen(DefaultScreen(display)),
          m_root(RootWindow(display, m_screen)),
          m_visual(DefaultVisual(display, m_screen)),
          m_depth(DefaultDepth(display, m_screen)) {
        // From here on, X errors no longer end the program; they are recorded for the checks in
        // ScreenGrab.
        XSetErrorHandler(record_x_error);
        m_monitors = find_monitors(display, m_root);
        // m_area is the bounding box of all monitors. The Selection is limited to it, and the
        // frozen and dimmed pixmaps have their origin at its corner.
        m_area = bounds_of(m_monitors);
        m_scale = ui_scale(display);
        m_cursor = XCreateFontCursor(display, XC_crosshair);
    }

    ~X11Backend() override {
        if (m_measure) {
            cairo_destroy(m_measure);
            cairo_surface_destroy(m_measure_surface);
        }
        XFreeCursor(m_display, m_cursor);
        // Closing the display also frees the windows, pixmaps and GCs still held on the server.
        XCloseDisplay(m_display);
    }

    // Each run creates and tears down its own windows, so the backend holds no overlay state
    // between runs apart from the cursor and the measuring context.
    Outcome run(Mode mode) override { return mode == Mode::General ? run_general() : run_dynamic(); }

private:
    // ---- Shared parts ----------------------------------------------------------------

    Window make_window(const Rect& where, bool input_only, unsigned long background = 0, Pixmap picture = None) {
        // Override-redirect keeps the window manager from placing, decorating or restacking the
        // overlay windows.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.cursor = m_cursor;
        attributes.event_mask =
            ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
        unsigned long mask = CWOverrideRedirect | CWCursor | CWEventMask;
        // An input-only window may not carry border, backing-store or background attributes, and
        // must use depth 0 with the parent's visual. Those are set only for visible windows.
        if (!input_only) {
            attributes.border_pixel = 0;
            attributes.backing_store = NotUseful;
            mask |= CWBorderPixel | CWBackingStore;
            // A background pixmap makes the server fill the window with the frozen picture itself,
            // with no drawing from this program.
            if (picture != None) {
                attributes.background_pixmap = picture;
                mask |= CWBackPixmap;
            } else {
                attributes.background_pixel = background;
                mask |= CWBackPixel;
            }
        }
        Window window = XCreateWindow(m_display, m_root, where.x, where.y, static_cast<unsigned>(where.width),
                                      static_cast<unsigned>(where.height), 0, input_only ? 0 : m_depth,
                                      input_only ? InputOnly : InputOutput, input_only ? CopyFromParent : m_visual,
                                      mask, &attributes);
        XClassHint class_hint{const_cast<char*>("screencapture"), const_cast<char*>("Lumecta")};
        XSetClassHint(m_display, window, &class_hint);
        XStoreName(m_display, window, "Lumecta screen capture");
        return window;
    }

    // Takes the pointer and the keyboard. The key that started the capture may
    // still hold a grab of its own for a moment, so this retries briefly.
    bool grab_input(Window window) {
        // Tries up to 100 times, 10 ms apart, so about one second before giving up. The pointer
        // and the keyboard are tracked separately, so a grab already won is not retried.
        bool pointer = false;
        bool keyboard = false;
        for (int attempt = 0; attempt < 100 && !(pointer && keyboard); ++attempt) {
            if (!pointer)
                pointer = XGrabPointer(m_display, window, False,
                                       ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                                       GrabModeAsync, None, m_cursor, CurrentTime) == GrabSuccess;
            if (!keyboard)
                keyboard = XGrabKeyboard(m_display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                           GrabSuccess;
            if (!(pointer && keyboard))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Without the keyboard the selection still works; Escape then does not.
        return pointer;
    }

    void release_input() {
        XUngrabPointer(m_display, CurrentTime);
        XUngrabKeyboard(m_display, CurrentTime);
    }

    // Converts logical pixels to device pixels, never less than 1. At scale 1.5, scaled(5) is
    // lround(7.5) = 8.
    int scaled(double logical) const { return std::max(1, static_cast<int>(std::lround(logical * m_scale))); }

    // Handles one input event for either mode.
    Step handle_input(XEvent& event, Selection& selection, Rect& confirmed) {
        switch (event.type) {
        case ButtonPress:
            // A right click cancels at any time, even in the middle of a drag.
            if (event.xbutton.button == Button3)
                return Step::Cancelled;
            if (event.xbutton.button == Button1)
                selection.press(event.xbutton.x_root, event.xbutton.y_root);
            return Step::Continue;
        case MotionNotify: {
            // Only the newest position matters; older queued motion is skipped.
            while (XCheckTypedEvent(m_display, MotionNotify, &event)) {
            }
            // The pointer position is kept for hint_pill, which places the hint on the monitor
            // under the pointer.
            m_pointer_x = event.xmotion.x_root;
            m_pointer_y = event.xmotion.y_root;
            selection.move(m_pointer_x, m_pointer_y);
            return Step::Continue;
        }
        case ButtonRelease:
            if (event.xbutton.button != Button1)
                return Step::Continue;
            // A left release confirms only when the Selection hands back a rectangle. Otherwise
            // the press and release go on as part of the selection.
            if (auto rect = selection.release(event.xbutton.x_root, event.xbutton.y_root)) {
                confirmed = *rect;
                return Step::Confirmed;
            }
            return Step::Continue;
        case KeyPress: {
            // Index 0 takes the unshifted keysym, so Shift changes the step size without turning
            // arrow keys into other symbols.
            KeySym key = XLookupKeysym(&event.xkey, 0);
            if (key == XK_Escape)
                return Step::Cancelled;
            // Arrow keys move the pointer by one pixel (ten with Shift) for exact edges.
            int step = (event.xkey.state & ShiftMask) ? 10 : 1;
            int dx = key == XK_Left ? -step : key == XK_Right ? step : 0;
            int dy = key == XK_Up ? -step : key == XK_Down ? step : 0;
            if (dx || dy)
                XWarpPointer(m_display, None, None, 0, 0, 0, 0, dx, dy);
            return Step::Continue;
        }
        default:
            return Step::Continue;
        }
    }

    // Text is measured on a lazily created 1×1 image surface, so labels can be sized before any
    // window exists. It is kept until the destructor.
    cairo_t* measuring_context() {
        if (!m_measure) {
            m_measure_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
            m_measure = cairo_create(m_measure_surface);
            set_label_font(m_measure);
        }
        return m_measure;
    }

    void set_label_font(cairo_t* cr) const {
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        // 12 logical points, scaled like the rest of the interface.
        cairo_set_font_size(cr, 12.0 * m_scale);
    }

    struct Pill {
        Rect box;
        std::string text;
    };

    // The box sits at the origin with the text advance rounded up plus 8 logical pixels of padding
    // on each side, and a height of 22; callers move it into place.
    Pill measure_pill(const std::string& text) {
        cairo_text_extents_t extents;
        cairo_text_extents(measuring_context(), text.c_str(), &extents);
        int padding_x = scaled(8);
        int height = scaled(22);
        return {{0, 0, static_cast<int>(std::ceil(extents.x_advance)) + 2 * padding_x, height}, text};
    }

    // A rounded dark pill with white text, the look of both the size label and the hint.
    void draw_pill(cairo_t* cr, const Pill& pill) const {
        double x = pill.box.x, y = pill.box.y, w = pill.box.width, h = pill.box.height;
        fill_pill(cr, x, y, w, h);
        set_label_font(cr);
        cairo_font_extents_t font;
        cairo_font_extents(cr, &font);
        cairo_text_extents_t text;
        cairo_text_extents(cr, pill.text.c_str(), &text);
        cairo_set_source_rgb(cr, 1, 1, 1);
        // Centring on the font's ascent plus descent, not on this string's own extents, keeps the
        // baseline in the same place whatever letters the label holds. With h = 22, an ascent of
        // 11 and a descent of 3, the baseline is at y + 4 + 11.
        cairo_move_to(cr, x + (w - text.x_advance) / 2, y + (h - (font.ascent + font.descent)) / 2 + font.ascent);
        cairo_show_text(cr, pill.text.c_str());
    }

    // A point outside every monitor falls back to the first one. This is valid because
    // find_monitors never returns an empty list.
    const Rect& monitor_at(int x, int y) const {
        for (const auto& monitor : m_monitors)
            if (x >= monitor.x && x < monitor.right() && y >= monitor.y && y < monitor.bottom())
                return monitor;
        return m_monitors.front();
    }

    // The label is kept on the monitor that holds the selection's top-left corner.
    Pill size_pill(const Rect& selection, int gap) {
        Pill pill = measure_pill(size_label(selection));
        const Rect& monitor = monitor_at(selection.x, selection.y);
        pill.box = label_place(selection, pill.box.width, pill.box.height, gap, monitor);
        return pill;
    }

    Pill hint_pill() {
        Pill pill = measure_pill(hint_text());
        const Rect& monitor = monitor_at(m_pointer_x, m_pointer_y);
        // The hint is 30 logical pixels high and 12 wider than measured, centred horizontally and
        // 24 logical pixels below the top of the monitor under the pointer.
        pill.box.height = scaled(30);
        pill.box.width += scaled(12);
        pill.box.x = monitor.x + (monitor.width - pill.box.width) / 2;
        pill.box.y = monitor.y + scaled(24);
        return pill;
    }

    // ---- General mode: the frozen picture ------------------------------------------------

    struct Overlay {
        // `back` serves both as the window's background pixmap and as its back buffer;
        // `back_surface` is cairo's view of that same pixmap.
        Rect monitor;
        Window window = 0;
        Pixmap back = 0;
        cairo_surface_t* back_surface = nullptr;
    };

    // A pixmap the size of the whole bounding area, at screen depth, on the root's screen.
    Pixmap new_area_pixmap() {
        return XCreatePixmap(m_display, m_root, static_cast<unsigned>(m_area.width),
                             static_cast<unsigned>(m_area.height), static_cast<unsigned>(m_depth));
    }

    Outcome run_general() {
        // Two pictures live on the server: the frozen screen and a dimmed copy.
        // Both are made there (a copy of the root window and one blend), so no
        // pixel crosses the connection; every redraw copies from them, and the
        // selected region is read back from the frozen one at the end. The overlay
        // is mapped showing the frozen picture as it is, before anything that
        // needs a round trip to the server; the dimming follows a moment later,
        // which reads as a quick fade.
        GC gc = XCreateGC(m_display, m_root, 0, nullptr);
        // Without IncludeInferiors, copying from the root would leave out the contents of the
        // windows on top of it.
        XSetSubwindowMode(m_display, gc, IncludeInferiors);
        m_frozen = new_area_pixmap();
        XCopyArea(m_display, m_root, m_frozen, gc, m_area.x, m_area.y, static_cast<unsigned>(m_area.width),
                  static_cast<unsigned>(m_area.height), 0, 0);

        std::vector<Overlay> overlays;
        for (const auto& monitor : m_monitors) {
            Overlay overlay;
            overlay.monitor = monitor;
            overlay.back = XCreatePixmap(m_display, m_root, static_cast<unsigned>(monitor.width),
                                         static_cast<unsigned>(monitor.height), static_cast<unsigned>(m_depth));
            // The frozen pixmap's origin is the corner of m_area, so monitor coordinates are
            // shifted by it.
            XCopyArea(m_display, m_frozen, overlay.back, gc, monitor.x - m_area.x, monitor.y - m_area.y,
                      static_cast<unsigned>(monitor.width), static_cast<unsigned>(monitor.height), 0, 0);
            // The server shows the window's background the moment it is mapped.
            overlay.window = make_window(monitor, false, 0, overlay.back);
            overlays.push_back(overlay);
        }
        for (auto& overlay : overlays)
            XMapRaised(m_display, overlay.window);
        XFlush(m_display);

        // The cairo surfaces are created only after the overlays are mapped, so the work below
        // happens while the frozen picture is already on screen.
        m_frozen_surface = cairo_xlib_surface_create(m_display, m_frozen, m_visual, m_area.width, m_area.height);
        m_dimmed = new_area_pixmap();
        m_dimmed_surface = cairo_xlib_surface_create(m_display, m_dimmed, m_visual, m_area.width, m_area.height);
        {
            cairo_t* cr = cairo_create(m_dimmed_surface);
            cairo_set_source_surface(cr, m_frozen_surface, 0, 0);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr);
            // A half-transparent dark layer painted OVER the copy gives the dimmed picture shown
            // outside the selection.
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_set_source_rgba(cr, 0.02, 0.03, 0.06, 0.5);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(m_dimmed_surface);
        }
        for (auto& overlay : overlays)
            overlay.back_surface = cairo_xlib_surface_create(m_display, overlay.back, m_visual,
                                                             overlay.monitor.width, overlay.monitor.height);
        Window root_child = 0;
        int win_x = 0, win_y = 0;
        unsigned int buttons = 0;
        // The pointer position is read once here so the first hint appears on the monitor the
        // pointer is on.
        XQueryPointer(m_display, m_root, &root_child, &root_child, &m_pointer_x, &m_pointer_y, &win_x, &win_y,
                      &buttons);

        Outcome outcome;
        Selection selection(m_area);
        // Input goes to the first overlay; the grab delivers pointer and key events there whatever
        // monitor the pointer is on.
        if (!grab_input(overlays.front().window)) {
            outcome.error = "cannot take the pointer: another program holds it";
        } else {
            bool hint = true;
            Rect shown = hint_pill().box;
            for (auto& overlay : overlays)
                paint(overlay, overlay.monitor, {}, true, gc);
            Rect confirmed;
            for (;;) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == Expose) {
                    for (auto& overlay : overlays)
                        if (overlay.window == event.xexpose.window)
                            copy_to_window(overlay,
                                           {overlay.monitor.x + event.xexpose.x, overlay.monitor.y + event.xexpose.y,
                                            event.xexpose.width, event.xexpose.height},
                                           gc);
                    continue;
                }
                Step step = handle_input(event, selection, confirmed);
                if (step == Step::Cancelled)
                    break;
                if (step == Step::Confirmed) {
                    ScreenGrab part(m_display, m_visual, m_depth);
                    // The frozen pixmap starts at m_area's corner, so the root-coordinate
                    // selection is shifted into its coordinates.
                    Rect local{confirmed.x - m_area.x, confirmed.y - m_area.y, confirmed.width, confirmed.height};
                    if (part.grab(m_frozen, local))
                        outcome.picture = part.crop({0, 0, confirmed.width, confirmed.height});
                    else
                        outcome.error = "cannot read the selected region";
                    break;
                }
                // Redraw what the old and the new frame, handles and label cover.
                Rect current = selection.current();
                if (selection.dragging())
                    hint = false;
                Rect decor = decor_bounds(current);
                if (hint && current.empty())
                    decor = unite(decor, hint_pill().box);
                // Repainting the union of the old and new decoration erases the previous frame and
                // label along with drawing the new ones.
                Rect damage = unite(shown, decor);
                shown = decor;
                for (auto& overlay : overlays)
                    paint(overlay, damage, current, hint && current.empty(), gc);
            }
        }
        // The screen comes back before the picture is encoded.
        release_input();
        // Windows are unmapped and cairo surfaces destroyed before the pixmaps they draw on are
        // freed.
        for (auto& overlay : overlays) {
            XUnmapWindow(m_display, overlay.window);
            cairo_surface_destroy(overlay.back_surface);
            XFreePixmap(m_display, overlay.back);
            XDestroyWindow(m_display, overlay.window);
        }
        cairo_surface_destroy(m_frozen_surface);
        cairo_surface_destroy(m_dimmed_surface);
        XFreePixmap(m_display, m_frozen);
        XFreePixmap(m_display, m_dimmed);
        XFreeGC(m_display, gc);
        // The sync makes the server finish unmapping and freeing before the outcome is returned.
        XSync(m_display, False);
        return outcome;
    }

    // The area the frame, its handles and its label take around `selection`.
    Rect decor_bounds(const Rect& selection) {
        if (selection.empty())
            return {};
        // Extends the selection by five logical pixels to take in the frame stroke and the half of
        // each handle that sticks out, then adds the size label with one spare pixel around it.
        Rect frame = inflate(selection, scaled(5));
        return unite(frame, inflate(size_pill(selection, scaled(6)).box, 1));
    }

    // Redraws `damage` (root coordinates) of one monitor into its back buffer,
    // then onto the window.
    void paint(Overlay& overlay, const Rect& damage, const Rect& selection, bool hint, GC gc) {
        Rect area = intersect(damage, overlay.monitor);
        if (area.empty())
            return;
        // All drawing on the back buffer goes through cairo, whose picture of the
        // buffer must not go stale; from the two pictures it is a plain copy.
        cairo_t* cr = cairo_create(overlay.back_surface);
        // The translation lets all drawing below use root coordinates, while the back surface
        // itself starts at the monitor's corner.
        cairo_translate(cr, -overlay.monitor.x, -overlay.monitor.y);
        cairo_rectangle(cr, area.x, area.y, area.width, area.height);
        cairo_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        // SOURCE replaces the damaged pixels outright. The dimmed and frozen surfaces are placed
        // at m_area's corner, since that is where their pixel (0, 0) lies in root coordinates.
        cairo_set_source_surface(cr, m_dimmed_surface, m_area.x, m_area.y);
        cairo_paint(cr);
        Rect bright = intersect(area, selection);
        if (!bright.empty()) {
            cairo_set_source_surface(cr, m_frozen_surface, m_area.x, m_area.y);
            cairo_rectangle(cr, bright.x, bright.y, bright.width, bright.height);
            cairo_fill(cr);
        }
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

        if (!selection.empty()) {
            // The frame lies just outside the selection, so that it never hides a
            // selected pixel.
            double line = scaled(1);
            cairo_set_line_width(cr, line);
            cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
            // The rectangle is offset by half a line so the whole stroke falls outside the
            // selection. At width 1, the line centred on x − 0.5 fills only the column x − 1.
            cairo_rectangle(cr, selection.x - line / 2, selection.y - line / 2, selection.width + line,
                            selection.height + line);
            cairo_stroke(cr);
            int handle = scaled(5);
            // Handles sit on the four corners and four edge midpoints. The centre point of the 3×3
            // grid is skipped.
            for (int hx : {selection.x, selection.x + selection.width / 2, selection.right()})
                for (int hy : {selection.y, selection.y + selection.height / 2, selection.bottom()}) {
                    if (hx == selection.x + selection.width / 2 && hy == selection.y + selection.height / 2)
                        continue;
                    cairo_rectangle(cr, hx - handle / 2.0, hy - handle / 2.0, handle, handle);
                    cairo_set_source_rgb(cr, 1, 1, 1);
                    cairo_fill_preserve(cr);
                    cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
                    cairo_set_line_width(cr, 1);
                    cairo_stroke(cr);
                }
            draw_pill(cr, size_pill(selection, scaled(6)));
        } else if (hint) {
            draw_pill(cr, hint_pill());
        }
        cairo_destroy(cr);
        // Flushing makes cairo's pending drawing reach the pixmap before the server copies from
        // it.
        cairo_surface_flush(overlay.back_surface);
        copy_to_window(overlay, area, gc);
    }

    void copy_to_window(Overlay& overlay, const Rect& damage, GC gc) {
        Rect area = intersect(damage, overlay.monitor);
        if (area.empty())
            return;
        // The back pixmap has the window's size, so the same monitor-relative offset is used for
        // both source and destination.
        int x = area.x - overlay.monitor.x, y = area.y - overlay.monitor.y;
        XCopyArea(m_display, overlay.back, overlay.window, gc, x, y, static_cast<unsigned>(area.width),
                  static_cast<unsigned>(area.height), x, y);
        XFlush(m_display);
    }

    // ---- Dynamic mode: the live screen ---------------------------------------------------

    Outcome run_dynamic() {
        // Input-only windows take the pointer without covering anything: the
        // screen stays live under them.
        std::vector<Window> catchers;
        for (const auto& monitor : m_monitors)
            catchers.push_back(make_window(monitor, true));
        // The frame: four thin windows just outside the selection, so that none
        // of them is inside the picture taken later.
        XColor accent{};
        // X colours use 16-bit channels, so the 0–1 accent values are scaled by 65535.
        accent.red = static_cast<unsigned short>(kAccent[0] * 65535);
        accent.green = static_cast<unsigned short>(kAccent[1] * 65535);
        accent.blue = static_cast<unsigned short>(kAccent[2] * 65535);
        XAllocColor(m_display, DefaultColormap(m_display, m_screen), &accent);
        Window edges[4];
        for (auto& edge : edges)
            edge = make_window({0, 0, 1, 1}, false, accent.pixel);
        Window label = make_window({0, 0, 1, 1}, false, BlackPixel(m_display, m_screen));

        for (Window catcher : catchers)
            XMapRaised(m_display, catcher);
        XFlush(m_display);

        Outcome outcome;
        bool label_inside = false;
        if (!grab_input(catchers.front())) {
            outcome.error = "cannot take the pointer: another program holds it";
        } else {
            Selection selection(m_area);
            Rect confirmed;
            bool frame_shown = false;
            Pill shown_label;
            for (;;) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == Expose) {
                    // Only the last Expose of a series (count 0) redraws, since the label is
                    // always painted whole.
                    if (event.xexpose.window == label && event.xexpose.count == 0)
                        draw_label_window(label, shown_label);
                    continue;
                }
                Step step = handle_input(event, selection, confirmed);
                if (step != Step::Continue) {
                    if (step == Step::Confirmed)
                        outcome.picture = Picture{};
                    break;
                }
                Rect current = selection.current();
                // While nothing is selected, the frame and label stay hidden, and are unmapped
                // once if they were showing.
                if (current.empty()) {
                    if (frame_shown) {
                        for (Window edge : edges)
                            XUnmapWindow(m_display, edge);
                        XUnmapWindow(m_display, label);
                        frame_shown = false;
                    }
                    continue;
                }
                int line = scaled(2);
                Rect outer = inflate(current, line);
                // The top and bottom strips span the full outer width; the side strips only cover
                // the selection's height, so the corners are not drawn twice.
                Rect parts[4] = {{outer.x, outer.y, outer.width, line},
                                 {outer.x, current.bottom(), outer.width, line},
                                 {outer.x, current.y, line, current.height},
                                 {current.right(), current.y, line, current.height}};
                for (int i = 0; i < 4; ++i)
                    XMoveResizeWindow(m_display, edges[i], parts[i].x, parts[i].y,
                                      static_cast<unsigned>(parts[i].width), static_cast<unsigned>(parts[i].height));
                shown_label = size_pill(outer, scaled(4));
                // Remembered for take_live: a label placed over the selection means the programs
                // underneath must repaint before the grab.
                label_inside = !intersect(shown_label.box, current).empty();
                XMoveResizeWindow(m_display, label, shown_label.box.x, shown_label.box.y,
                                  static_cast<unsigned>(shown_label.box.width),
                                  static_cast<unsigned>(shown_label.box.height));
                if (!frame_shown) {
                    for (Window edge : edges)
                        XMapRaised(m_display, edge);
                    XMapRaised(m_display, label);
                    frame_shown = true;
                }
                // Redrawn on every move because the label's size and text change with the
                // selection.
                draw_label_window(label, shown_label);
                XFlush(m_display);
            }
            if (outcome.picture)
                outcome.picture = take_live(confirmed, catchers, edges, label, label_inside, outcome.error);
        }
        release_input();
        for (Window catcher : catchers)
            XDestroyWindow(m_display, catcher);
        for (Window edge : edges)
            XDestroyWindow(m_display, edge);
        XDestroyWindow(m_display, label);
        XSync(m_display, False);
        return outcome;
    }

    void draw_label_window(Window label, const Pill& pill) {
        // Before the first selection the pill is default and empty, so Expose events arriving then
        // draw nothing.
        if (pill.text.empty())
            return;
        // A short-lived cairo surface is created over the window on each call, sized to the pill.
        cairo_surface_t* surface =
            cairo_xlib_surface_create(m_display, label, m_visual, pill.box.width, pill.box.height);
        cairo_t* cr = cairo_create(surface);
        // Without a compositor the label cannot be see-through: a plain dark box.
        cairo_set_source_rgb(cr, 0.08, 0.09, 0.11);
        cairo_paint(cr);
        Pill local = pill;
        local.box.x = local.box.y = 0;
        local.box.height = pill.box.height;
        set_label_font(cr);
        cairo_font_extents_t font;
        cairo_font_extents(cr, &font);
        cairo_set_source_rgb(cr, 1, 1, 1);
        // The text starts after the same 8-logical-pixel padding that measure_pill added, and is
        // centred vertically on the font's ascent plus descent.
        cairo_move_to(cr, scaled(8), (pill.box.height - (font.ascent + font.descent)) / 2 + font.ascent);
        cairo_show_text(cr, pill.text.c_str());
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }

    // Hides everything of the overlay, then reads the selected region of the live screen.
    std::optional<Picture> take_live(const Rect& selection, const std::vector<Window>& catchers, Window* edges,
                                     Window label, bool label_inside, std::string& error) {
        // Input is released and every overlay window unmapped before reading, so none of them
        // appears in the picture.
        release_input();
        for (Window catcher : catchers)
            XUnmapWindow(m_display, catcher);
        for (int i = 0; i < 4; ++i)
            XUnmapWindow(m_display, edges[i]);
        XUnmapWindow(m_display, label);
        // The sync makes the unmaps take effect on the server before the screen is read.
        XSync(m_display, False);
        // A label that had to sit inside the selection covered part of it: give
        // the programs below a moment to repaint that part.
        if (label_inside)
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        ScreenGrab grab(m_display, m_visual, m_depth);
        // The selection is already in root coordinates, so it is grabbed from the root window as
        // is.
        if (!grab.grab(m_root, selection)) {
            error = "cannot read the screen";
            return std::nullopt;
        }
        return grab.crop({0, 0, selection.width, selection.height});
    }

    Display* m_display;
    int m_screen;
    Window m_root;
    Visual* m_visual;
    int m_depth;
    std::vector<Rect> m_monitors;
    Rect m_area;
    double m_scale = 1.0;
    // The crosshair shown over every overlay window and while the pointer is grabbed.
    Cursor m_cursor = 0;
    // The last known pointer position in root coordinates, updated on motion and used to place the
    // hint.
    int m_pointer_x = 0;
    int m_pointer_y = 0;
    // These pixmaps and their cairo surfaces exist only during run_general.
    Pixmap m_frozen = None;
    Pixmap m_dimmed = None;
    cairo_surface_t* m_frozen_surface = nullptr;
    cairo_surface_t* m_dimmed_surface = nullptr;
    // The measuring context and its surface are created on first use and freed in the destructor.
    cairo_surface_t* m_measure_surface = nullptr;
    cairo_t* m_measure = nullptr;
};

}  // namespace

std::unique_ptr<CaptureBackend> make_x11_backend(std::string& error) {
    // A null name opens the display named by the DISPLAY environment variable.
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        // The error names the display in quotes when DISPLAY is set, and omits it when it is not.
        error = std::string("cannot open the X display") + (name ? std::string(" \"") + name + "\"" : "");
        return nullptr;
    }
    return std::make_unique<X11Backend>(display);
}

}  // namespace lumecta::screencapture
