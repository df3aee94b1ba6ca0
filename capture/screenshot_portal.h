#pragma once

#include <chrono>
#include <string>

namespace lumecta::screencapture {

// What the desktop's Screenshot portal answered.
struct PortalShot {
    // The picture file the portal wrote (a local path), when it succeeded.
    std::string path;
    // Why there is no picture: the portal is missing, refused or timed out.
    std::string error;
};

// Asks org.freedesktop.portal.Screenshot for a non-interactive screenshot of all
// outputs and waits for its answer, at most `patience`. The desktop may ask the
// user for permission the first time; a refusal is an error here.
PortalShot take_portal_screenshot(std::chrono::milliseconds patience);

}  // namespace lumecta::screencapture
