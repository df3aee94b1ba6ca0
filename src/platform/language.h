#pragma once

#include <string>

namespace lumecta::platform {

// The language the user's system speaks, as the system names it ("zh_CN.UTF-8",
// "ja-JP", "en_GB"); empty when it says none. Views follow the same setting when
// the `locale` setting is "auto".
std::string system_language();

}  // namespace lumecta::platform
