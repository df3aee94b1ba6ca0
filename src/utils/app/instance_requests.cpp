/*
 * Turns command-line flags into request words, sends them from a second start to the running copy,
 * and runs each word the running copy receives. Both ends derive the channel from the same lock
 * file path below the local data root, so sender and listener meet at the same place.
 */
#include "utils/app/instance_requests.h"

#include <iostream>

#include "utils/app/tray_actions.h"
#include "utils/capture/capture.h"
#include "utils/files/files.h"
#include "utils/window/windows.h"

namespace lumecta::app {

// All three flags give show-main, show-quick, capture, in that order.
std::vector<std::string> instance_requests(bool capture, bool show_quick, bool show_main) {
    std::vector<std::string> requests;
    if (show_main)
        requests.emplace_back(kShowMainRequest);
    if (show_quick)
        requests.emplace_back(kShowQuickRequest);
    // The capture comes last, so that its overlay covers a window shown before it.
    if (capture)
        requests.emplace_back(kCaptureRequest);
    return requests;
}

bool run_instance_request(AppContext& app, shell::Shell& shell, const std::string& request) {
    if (request == kCaptureRequest) {
        capture::start_capture(app);
    } else if (request == kShowQuickRequest || request == kShowMainRequest) {
        const char* label = request == kShowQuickRequest ? windows::kQuick : windows::kMain;
        // A failure to show the window is logged, but the word still counts as handled.
        if (auto shown = windows::set_window_visible(shell, label, true); !shown)
            app.log(plugins::LogLevel::Error, "app::main", shown.error());
    } else {
        return false;
    }
    // Only known words reach this record; unknown ones have already returned false.
    app.log(plugins::LogLevel::Info, "app::main", "request from a second start: " + request);
    return true;
}

namespace {

std::filesystem::path channel_below(const std::filesystem::path& local_data_root) {
    return platform::instance_channel_path(local_data_root / files::kLockFileRelative);
}

}  // namespace

int forward_to_running_instance(const std::filesystem::path& local_data_root,
                                const std::vector<std::string>& requests) {
    for (const auto& request : requests) {
        // Sending stops at the first failure, so later requests are not sent and the exit code is
        // 1. An empty list skips the loop and answers 0.
        if (auto sent = platform::send_to_instance(channel_below(local_data_root), request); !sent) {
            std::cerr << "lumecta: " << sent.error() << std::endl;
            return 1;
        }
    }
    return 0;
}

Result<std::unique_ptr<platform::InstanceListener>> listen_for_later_starts(
    const std::filesystem::path& local_data_root, platform::InstanceListener::Handler handler) {
    return platform::listen_for_instances(channel_below(local_data_root), std::move(handler));
}

}  // namespace lumecta::app
