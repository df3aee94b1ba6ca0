#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumecta::http {

// Standard Base64 with padding, the form in which body bytes cross the bridge.
std::string base64_encode(std::string_view bytes);

// Decodes standard Base64; the trailing padding may be left out. Answers nothing
// for any other character or a length no encoder produces.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace lumecta::http
