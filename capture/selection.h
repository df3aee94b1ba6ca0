#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumecta::screencapture {

// A rectangle in root-window coordinates, which on X11 are physical pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const Rect&) const = default;
};

Rect intersect(const Rect& a, const Rect& b);
// The smallest rectangle holding both (an empty one counts as nothing).
Rect unite(const Rect& a, const Rect& b);
Rect inflate(const Rect& r, int by);

// The bounding box of the monitors: the area a capture may cover.
Rect bounds_of(const std::vector<Rect>& monitors);

// The rectangle selected by dragging from `anchor` to `pointer`, both pixel
// positions, inclusive of both ends: a drag from (10,10) to (19,14) selects
// 10 x 5 pixels. Clipped to `area`.
Rect rect_between(int anchor_x, int anchor_y, int pointer_x, int pointer_y, const Rect& area);

// The selection state machine, independent of any display. A press starts a
// drag; releasing the button confirms the selection unless the pointer barely
// moved (a click), which selects nothing and starts over.
class Selection {
public:
    explicit Selection(Rect area) : m_area(area) {}

    // A pointer that moves this little between press and release was a click.
    static constexpr int kClickSlop = 3;

    void press(int x, int y);
    void move(int x, int y);
    // Answers the confirmed rectangle, or nothing for a click.
    std::optional<Rect> release(int x, int y);

    bool dragging() const { return m_dragging; }
    // The rectangle shown while dragging (empty before the drag has moved).
    Rect current() const;

private:
    Rect m_area;
    bool m_dragging = false;
    bool m_moved = false;
    int m_anchor_x = 0;
    int m_anchor_y = 0;
    int m_pointer_x = 0;
    int m_pointer_y = 0;
};

// The size label of a selection, in physical pixels: "640 × 480".
std::string size_label(const Rect& selection);

// Where a label of `width` x `height` goes for `selection`: just above its top
// left corner, below its bottom left corner when there is no room above, and
// inside the top left corner when neither fits. Kept inside `monitor`.
Rect label_place(const Rect& selection, int width, int height, int gap, const Rect& monitor);

// The hint shown before the first drag, in the language of the session.
const char* hint_text();

// One output of a Wayland layout: its place in logical pixels and how many
// physical pixels it has per logical pixel.
struct Output {
    Rect logical;
    int scale = 1;

    int physical_width() const { return logical.width * scale; }
    int physical_height() const { return logical.height * scale; }
};

// Where `output` lies in a picture of the whole layout `layout` (logical pixels)
// that is `picture_width` x `picture_height` pixels large, as the desktop's
// screenshot delivers it (every output at the same scale, the highest one).
Rect picture_part(const Output& output, const Rect& layout, int picture_width, int picture_height);

// A pixel position.
struct Point {
    int x = 0;
    int y = 0;
};

// The size of an output's upright picture made from a buffer of `buffer_width` x
// `buffer_height` that the compositor copied in the output's own orientation, for the
// output's transform (the wl_output transform values 0-7): a quarter turn swaps the sides.
Point upright_size(int transform, int buffer_width, int buffer_height);

// Where the pixel (`x`, `y`) of that upright picture lies in the copied buffer. The
// compositor turns the upright picture by the transform to make the buffer: first a
// mirror about the vertical axis for the flipped values (4-7), then a turn of 90°
// counter-clockwise per step.
Point buffer_pixel(int transform, int buffer_width, int buffer_height, int x, int y);

}  // namespace lumecta::screencapture
