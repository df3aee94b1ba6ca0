#pragma once

#include <span>

#include "shell/assets.h"

namespace lumecta::shell {

// The view bundle built into the executable (a generated source).
std::span<const EmbeddedAsset> embedded_view_bundle();

}  // namespace lumecta::shell
