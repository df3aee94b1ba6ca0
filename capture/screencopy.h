#pragma once

#include <string>
#include <vector>

#include <cairo.h>

struct wl_display;

namespace lumecta::screencapture {

// One output's picture as the compositor copied it, upright and in the output's
// physical pixels, with the output's place in the layout (logical pixels).
struct OutputPicture {
    int x = 0;
    int y = 0;
    cairo_surface_t* picture = nullptr;  // RGB24, owned by the caller
};

struct ScreencopyShot {
    // Whether the compositor offers the wlroots screen-copy protocol at all.
    bool offered = false;
    // Every output's picture, when all of them were copied.
    std::vector<OutputPicture> outputs;
    // Why the copy failed although the protocol is offered.
    std::string error;
};

// Copies every output of the compositor behind `display` directly through
// zwlr_screencopy_manager_v1 (without the cursor), on a private event queue so that
// the toolkit's own objects on the same connection are left alone. When the protocol
// is not offered, `offered` stays false and nothing is asked of the compositor.
ScreencopyShot copy_outputs(wl_display* display);

}  // namespace lumecta::screencapture
