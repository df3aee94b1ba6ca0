#pragma once

#include <string>

#include "common/result.h"

namespace lumecta::plugins::opener {

// Checks an address before it is handed to the system browser. Only absolute
// http: and https: addresses with a host pass: any other scheme (file:,
// javascript:, a custom handler) could open local files or run programs. Spaces
// and control characters are refused too, so the text the browser gets is the
// text that was checked.
Status check_browser_url(const std::string& url);

}  // namespace lumecta::plugins::opener
