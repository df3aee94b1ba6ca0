#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace lumecta::platform {

// The way a second start of the program hands a request to the copy that already
// runs (the one holding the single-instance lock). A request is one short word
// such as "capture"; the running copy answers once it has taken it.
//
// Linux: a Unix stream socket beside the lock file, open to the same user only
// (checked on every connection with the peer's credentials). Windows: a named
// pipe in the session's namespace, refused to other users by its security.
class InstanceListener {
public:
    // Called on the listener's own thread with every well-formed request; it
    // should hand the work to the main thread and return.
    using Handler = std::function<void(const std::string& request)>;

    virtual ~InstanceListener() = default;
};

// The channel's address for the lock file at `lock_path`.
std::filesystem::path instance_channel_path(const std::filesystem::path& lock_path);

// Starts listening at `address` (a stale address left by an ended run is
// replaced). The listener stops when the object is destroyed.
Result<std::unique_ptr<InstanceListener>> listen_for_instances(const std::filesystem::path& address,
                                                               InstanceListener::Handler handler);

// Sends `request` to the copy listening at `address` and waits for its answer.
// While nobody listens there (the running copy may still be starting) it keeps
// trying for `patience`. Fails with a readable text when nobody listens there or
// no answer comes.
Status send_to_instance(const std::filesystem::path& address, const std::string& request,
                        std::chrono::milliseconds patience = std::chrono::seconds(10));

// Requests are short lower-case words with dashes; anything else is refused
// before it reaches a handler.
inline constexpr std::size_t kMaxInstanceRequestBytes = 64;
inline bool is_instance_request(const std::string& text) {
    if (text.empty() || text.size() > kMaxInstanceRequestBytes)
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || c == '-'))
            return false;
    return true;
}

}  // namespace lumecta::platform
