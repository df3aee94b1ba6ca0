#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"

namespace lumecta::platform {

// Fills `out` from the operating system's cryptographic random source (Linux:
// getrandom). It waits until the source is seeded; an error means the source
// itself is unavailable, which callers must not paper over with weaker bytes.
Status fill_secure_random(std::span<std::uint8_t> out);

}  // namespace lumecta::platform
