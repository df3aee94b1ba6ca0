/*
 * Traces a shape with half-circle ends (right end first, then left, joined by straight edges) and
 * fills it with a mostly opaque near-black.
 */
#include "pill.h"

#include <cmath>

namespace lumecta::screencapture {

void fill_pill(cairo_t* cr, double x, double y, double width, double height) {
    double radius = height / 2.0;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, M_PI / 2);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0.08, 0.09, 0.11, 0.86);
    cairo_fill(cr);
}

}  // namespace lumecta::screencapture
