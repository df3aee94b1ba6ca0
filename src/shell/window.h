#pragma once

#include <optional>
#include <string>

#include "shell/plugins/window_state/window_state.h"

namespace lumecta::shell {

// Everything a window is built with. Sizes are inner sizes in logical pixels.
struct WindowConfig {
    std::string label;
    std::string route;  // the path the window's view opens, e.g. "/settings"
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool resizable = true;
    bool skip_taskbar = false;
    bool visible = false;
    bool maximized = false;
    bool always_on_top = false;
    // A remembered placement; unset means the window system places the window.
    std::optional<int> x;
    std::optional<int> y;
    bool decorated = true;
    bool fullscreen = false;
};

// One top-level window hosting one web view. Every method must be called on the
// shell's main thread.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void unminimize() = 0;
    virtual void minimize() = 0;
    virtual void focus() = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual void set_always_on_top(bool on_top) = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    // Size (inner), position and the window-state flags, for remembering them.
    virtual plugins::WindowGeometry geometry() const = 0;
    // Lets the user move the window by dragging with the mouse button that is
    // down now, as on a title bar. Does nothing when no button is held, or on a
    // backend without window dragging.
    virtual void start_dragging() {}
    // Destroys the window at once; the object is gone afterwards.
    virtual void destroy() = 0;
};

}  // namespace lumecta::shell
