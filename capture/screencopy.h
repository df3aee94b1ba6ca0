#pragma once

#include <string>
#include <vector>

#include <cairo.h>

struct wl_display;
struct wl_output;

namespace lumecta::screencapture {

struct ScreencopyShot {
    // Whether the compositor offers the wlroots screen-copy protocol at all.
    bool offered = false;
    // Each asked output's picture in the order asked, upright and in the output's
    // physical pixels (RGB24, owned by the caller), when all of them were copied.
    std::vector<cairo_surface_t*> pictures;
    // Why the copy failed although the protocol is offered.
    std::string error;
};

// Copies the `outputs` (the toolkit's own objects for its monitors, in its order) of
// the compositor behind `display` directly through zwlr_screencopy_manager_v1
// (without the cursor), on a private event queue so that the toolkit's own events on
// the same connection are left alone. When the protocol is not offered, `offered`
// stays false and nothing is asked of the compositor.
ScreencopyShot copy_outputs(wl_display* display, const std::vector<wl_output*>& outputs);

}  // namespace lumecta::screencapture
