/*
 * Holds the display-independent geometry behind region capture: rectangle arithmetic, the
 * press/move/release state machine that turns a drag into a clipped rectangle, placement of the
 * size label, and the session and language checks. `Selection` keeps the anchor and the latest
 * pointer, and both `release` and `current` build their rectangle through `rect_between`.
 * `picture_part` finds an output's share of a picture of the whole layout. `upright_size` and
 * `buffer_pixel` map each pixel of an upright output picture back to the buffer the compositor
 * copied in the output's own orientation.
 */
#include "selection.h"

#include "backend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace lumecta::screencapture {

Rect intersect(const Rect& a, const Rect& b) {
    int left = std::max(a.x, b.x);
    int top = std::max(a.y, b.y);
    int right = std::min(a.right(), b.right());
    int bottom = std::min(a.bottom(), b.bottom());
    // Rectangles that only touch, or do not overlap, give the default empty Rect.
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

Rect unite(const Rect& a, const Rect& b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    int left = std::min(a.x, b.x);
    int top = std::min(a.y, b.y);
    return {left, top, std::max(a.right(), b.right()) - left, std::max(a.bottom(), b.bottom()) - top};
}

Rect inflate(const Rect& r, int by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

Rect bounds_of(const std::vector<Rect>& monitors) {
    Rect all;
    for (const auto& monitor : monitors)
        all = unite(all, monitor);
    return all;
}

Rect rect_between(int anchor_x, int anchor_y, int pointer_x, int pointer_y, const Rect& area) {
    int left = std::min(anchor_x, pointer_x);
    int top = std::min(anchor_y, pointer_y);
    // The +1 makes both end pixels count, and min/max make the direction irrelevant: a drag from
    // (19,14) back to (10,10) also selects 10 x 5.
    int right = std::max(anchor_x, pointer_x) + 1;
    int bottom = std::max(anchor_y, pointer_y) + 1;
    return intersect({left, top, right - left, bottom - top}, area);
}

void Selection::press(int x, int y) {
    // Each press starts out as a click until `move` sees the pointer go beyond the slop.
    m_dragging = true;
    m_moved = false;
    m_anchor_x = m_pointer_x = x;
    m_anchor_y = m_pointer_y = y;
}

void Selection::move(int x, int y) {
    if (!m_dragging)
        return;
    m_pointer_x = x;
    m_pointer_y = y;
    // The test is strictly greater, so a move of exactly 3 pixels is still a click; once set,
    // `m_moved` stays set even if the pointer comes back.
    if (std::abs(x - m_anchor_x) > kClickSlop || std::abs(y - m_anchor_y) > kClickSlop)
        m_moved = true;
}

std::optional<Rect> Selection::release(int x, int y) {
    if (!m_dragging)
        return std::nullopt;
    // The release position is treated as a last move, so it can still turn a click into a drag.
    move(x, y);
    m_dragging = false;
    Rect selected = rect_between(m_anchor_x, m_anchor_y, m_pointer_x, m_pointer_y, m_area);
    // A drag that lies wholly outside `m_area` clips to empty and selects nothing.
    if (!m_moved || selected.empty())
        return std::nullopt;
    return selected;
}

Rect Selection::current() const {
    if (!m_dragging || !m_moved)
        return {};
    return rect_between(m_anchor_x, m_anchor_y, m_pointer_x, m_pointer_y, m_area);
}

std::string size_label(const Rect& selection) {
    return std::to_string(selection.width) + " \u00d7 " + std::to_string(selection.height);
}

Rect label_place(const Rect& selection, int width, int height, int gap, const Rect& monitor) {
    Rect label{selection.x, selection.y - gap - height, width, height};
    if (label.y < monitor.y) {
        label.y = selection.bottom() + gap;
        // Neither above nor below fits, so the label goes just inside the selection's top edge.
        if (label.bottom() > monitor.bottom())
            label.y = selection.y + gap;
    }
    // The max keeps the upper bound from falling below the lower one when the label is wider than
    // the monitor; the label then sits at the monitor's left edge.
    label.x = std::clamp(label.x, monitor.x, std::max(monitor.x, monitor.right() - width));
    label.y = std::clamp(label.y, monitor.y, std::max(monitor.y, monitor.bottom() - height));
    return label;
}

bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // An unset or empty WAYLAND_DISPLAY, or a session type of exactly "x11", means no Wayland
    // session.
    return display && *display && !(type && std::string_view(type) == "x11");
}

const char* hint_text() {
    const char* lang = std::getenv("LC_ALL");
    if (!lang || !*lang)
        lang = std::getenv("LC_MESSAGES");
    if (!lang || !*lang)
        lang = std::getenv("LANG");
    std::string code = lang ? lang : "";
    // The traditional-script regions are tested before the bare "zh" prefix, which would match
    // them too.
    if (code.starts_with("zh_TW") || code.starts_with("zh_HK"))
        return "拖動以選取區域 · 右鍵或 Esc 取消";
    if (code.starts_with("zh"))
        return "拖动以选择区域 · 右键或 Esc 取消";
    if (code.starts_with("ja"))
        return "ドラッグして範囲を選択 · 右クリックまたは Esc でキャンセル";
    return "Drag to select an area \u00b7 Right-click or Esc to cancel";
}

Rect picture_part(const Output& output, const Rect& layout, int picture_width, int picture_height) {
    // An empty layout would divide by zero below.
    if (layout.empty())
        return {};
    // The picture covers the layout's bounding box; its scale is the same both ways.
    double scale_x = static_cast<double>(picture_width) / layout.width;
    double scale_y = static_cast<double>(picture_height) / layout.height;
    auto at = [](double value) { return static_cast<int>(std::lround(value)); };
    // Each edge is rounded on its own, so neighbouring outputs meet without a gap: with layout
    // 2560 logical wide and a picture 5120 wide, an output at x 1280 of width 1280 spans 2560 to
    // 5120.
    int left = at((output.logical.x - layout.x) * scale_x);
    int top = at((output.logical.y - layout.y) * scale_y);
    int right = at((output.logical.right() - layout.x) * scale_x);
    int bottom = at((output.logical.bottom() - layout.y) * scale_y);
    return intersect({left, top, right - left, bottom - top}, {0, 0, picture_width, picture_height});
}

Point upright_size(int transform, int buffer_width, int buffer_height) {
    // Odd values are the quarter and three-quarter turns, flipped or not.
    if (transform & 1)
        return {buffer_height, buffer_width};
    return {buffer_width, buffer_height};
}

Point buffer_pixel(int transform, int buffer_width, int buffer_height, int x, int y) {
    Point size = upright_size(transform, buffer_width, buffer_height);
    // The mirror is undone on the upright x before the turn is applied.
    if (transform & 4)
        x = size.x - 1 - x;
    switch (transform & 3) {
    case 1:  // a quarter turn counter-clockwise: the top right corner goes to the top left
        return {y, size.x - 1 - x};
    case 2:
        return {size.x - 1 - x, size.y - 1 - y};
    case 3:  // three quarters counter-clockwise: the top left corner goes to the top right
        return {size.y - 1 - y, x};
    default:
        return {x, y};
    }
}

}  // namespace lumecta::screencapture
