#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/instance_channel.h"

#include "shell/shell.h"
#include "utils/app/context.h"

namespace lumecta::app {

// What a second start may ask of the running copy, one word per command-line flag:
// `lumecta --capture`, `--show-quick` and `--show-main` reach the running copy as
// these words through the single-instance channel.
inline constexpr const char* kCaptureRequest = "capture";
inline constexpr const char* kShowQuickRequest = "show-quick";
inline constexpr const char* kShowMainRequest = "show-main";

// The requests the given flags stand for, in the order the actions run.
std::vector<std::string> instance_requests(bool capture, bool show_quick, bool show_main);

// Main thread. Runs one request: a capture as the shortcut starts it, or shows
// the quick or the main window as the tray does. False for a word it does not know.
bool run_instance_request(AppContext& app, shell::Shell& shell, const std::string& request);

// A second start: sends each request to the running copy whose lock lies below
// `local_data_root` and answers the process's exit code. Without requests it
// sends nothing and answers 0 at once (a bare second start stays silent); a
// request the running copy does not take is explained on standard error and
// answers 1.
int forward_to_running_instance(const std::filesystem::path& local_data_root,
                                const std::vector<std::string>& requests);

// The running copy: listens for later starts beside the lock below
// `local_data_root`; `handler` gets each request on the listener's thread.
Result<std::unique_ptr<platform::InstanceListener>> listen_for_later_starts(
    const std::filesystem::path& local_data_root, platform::InstanceListener::Handler handler);

}  // namespace lumecta::app
