#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumecta::screencapture {

// A picture in physical pixels, one 0x00RRGGBB value per pixel, rows top first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

enum class Mode {
    // The screen is frozen when the program starts; the user selects on that picture.
    General,
    // The screen stays live; the picture is taken once the selection is drawn.
    Dynamic,
};

// How one selection session ended.
struct Outcome {
    // The selected region, or nothing when the user cancelled.
    std::optional<Picture> picture;
    // Set when the session failed; the text goes to standard error.
    std::string error;
};

// One way of letting the user select part of the screen: on X11 (a grab of the
// root window), or in a Wayland session (the desktop's Screenshot portal, then a
// selection on that picture). The session decides at run time.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    virtual Outcome run(Mode mode) = 0;
};

// The X11 backend for the display named by the environment, or null with `error`
// set when no display can be opened.
std::unique_ptr<CaptureBackend> make_x11_backend(std::string& error);

// The Wayland backend for the display named by the environment, or null with
// `error` set. It lives in the program `screencapture-wayland`, so that the X11
// program loads no toolkit.
std::unique_ptr<CaptureBackend> make_wayland_backend(std::string& error);

// Whether this is a Wayland session: a Wayland display is named, and the session
// does not call itself X11.
bool wayland_session();

}  // namespace lumecta::screencapture
