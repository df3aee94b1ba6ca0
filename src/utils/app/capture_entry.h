#pragma once

#include "utils/app/context.h"

namespace lumecta::app {

// The two native picture sources the global shortcut and the tray start. They
// forward to the capture flow; both return at once on the main thread.
void start_capture(AppContext& app);
void start_choose_file(AppContext& app);

}  // namespace lumecta::app
