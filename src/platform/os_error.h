#pragma once

#include <string>

namespace lumecta::platform {

// The system's description of an error code followed by " (os error N)", the
// form in which file failures reach the views.
std::string os_error_text(int code);

}  // namespace lumecta::platform
