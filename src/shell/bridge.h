#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumecta::shell {

using Json = nlohmann::json;

// What a command or plug-in operation answers: one JSON value or one error text.
using Reply = Result<Json>;

// Completes one pending request of a view. It may be called from any thread and
// must be called exactly once; the shell carries the reply to the view.
using ReplyFn = std::function<void(Reply)>;

// One request as it arrives from a web view.
struct Request {
    std::string label;  // the window the page names as its own in the message
    std::string cmd;
    Json args;          // always an object
    // The window whose view sent it, as the shell knows it; a page cannot
    // choose it. Per-window resources are kept under this name.
    std::string sender;
};

// The one entry point the shell hands every request to.
using RequestHandler = std::function<void(Request, ReplyFn)>;

}  // namespace lumecta::shell
