#pragma once

#include <cairo.h>

namespace lumecta::screencapture {

// The accent colour of the selection frame: #4c8dff.
inline constexpr double kAccent[3] = {0.298, 0.553, 1.0};

// Fills the rounded dark background of a label (the size label and the hint):
// a box of `width` x `height` at `x`, `y` with fully round ends. The text on it
// is the caller's.
void fill_pill(cairo_t* cr, double x, double y, double width, double height);

}  // namespace lumecta::screencapture
