#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/bridge.h"
#include "shell/window.h"

namespace lumecta::shell {

// The window shell as the rest of the program sees it: windows by label, the main
// thread, and events to the views. The GTK backend implements it here; a Windows
// backend implements the same interface.
class Shell {
public:
    virtual ~Shell() = default;

    // Main thread only. The window with that label, or null.
    virtual Window* find_window(const std::string& label) = 0;
    // Main thread only. Builds a window with its web view loading `config.route`.
    virtual Result<Window*> build_window(const WindowConfig& config) = 0;
    // Main thread only. Labels of every existing window, in creation order.
    virtual std::vector<std::string> labels() const = 0;

    // Any thread. Runs `task` on the main thread, after the tasks posted before it.
    virtual void post(std::function<void()> task) = 0;

    // Any thread. Delivers an event to the views of one window, or of every window
    // when `target` is empty.
    virtual void emit(const std::string& event, const Json& payload,
                      std::optional<std::string> target = std::nullopt) = 0;

    // Ends the event loop; the process then exits with `code`.
    virtual void quit(int code) = 0;
};

}  // namespace lumecta::shell
