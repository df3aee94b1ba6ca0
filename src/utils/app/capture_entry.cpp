#include "utils/app/capture_entry.h"

namespace lumecta::app {

// The capture flow (the screencapture program and the file dialog) is not part of
// this build yet; the request is logged so that a press is never lost silently.
void start_capture(AppContext& app) {
    app.log(plugins::LogLevel::Warn, "app::utils::capture", "capture requested, but capture is not available");
}

void start_choose_file(AppContext& app) {
    app.log(plugins::LogLevel::Warn, "app::utils::capture", "choose file requested, but it is not available");
}

}  // namespace lumecta::app
