// Test helper: paints a picture of known content on the root window of the display
// named by DISPLAY, so that a screen grab can be checked pixel by pixel.
//
//   lumecta-root-pattern [inverted]
//
// Pixel (x, y) gets red = x mod 256, green = y mod 256, blue = (x / 256) * 16 +
// y / 256, which tells every pixel of a 4096 x 4096 screen apart; "inverted"
// paints the complement of every channel instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv) {
    bool inverted = argc > 1 && std::strcmp(argv[1], "inverted") == 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    int width = DisplayWidth(display, screen);
    int height = DisplayHeight(display, screen);
    int depth = DefaultDepth(display, screen);
    if (depth != 24 && depth != 32) {
        std::fprintf(stderr, "needs a 24-bit display\n");
        return 1;
    }
    auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4));
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(depth), ZPixmap, 0,
                                 data, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long r = x & 255, g = y & 255, b = (((x >> 8) << 4) | (y >> 8)) & 255;
            if (inverted)
                r = 255 - r, g = 255 - g, b = 255 - b;
            XPutPixel(image, x, y, (r << 16) | (g << 8) | b);
        }
    Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // The picture must outlive this client, so the server keeps what it made; the
    // picture of an earlier run is freed first.
    XKillClient(display, AllTemporary);
    XSetCloseDownMode(display, RetainTemporary);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreePixmap(display, pixmap);
    XFreeGC(display, gc);
    XDestroyImage(image);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
