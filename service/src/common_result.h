#pragma once

// The service and the provider stand-ins use the desktop program's value-or-error
// type under their own namespace, so that the two never drift apart.
#include "result.h"

namespace lumecta::service {

using lumecta::Error;
using lumecta::make_error;
using lumecta::ok_status;
using lumecta::Result;
using lumecta::Status;
using lumecta::Unit;

}  // namespace lumecta::service
