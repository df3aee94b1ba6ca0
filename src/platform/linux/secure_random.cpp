#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/os_error.h"

namespace lumecta::platform {

Status fill_secure_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            // A signal may interrupt the wait for a seeded pool; try again.
            if (errno == EINTR)
                continue;
            return make_error("the system random source failed: " + os_error_text(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return ok_status();
}

}  // namespace lumecta::platform
