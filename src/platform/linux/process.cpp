#include "platform/process.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace lumecta::platform {

std::optional<double> ms_since_process_start() {
    // Field 22 of /proc/self/stat is the start time in clock ticks since boot; the
    // command name (field 2) may hold blanks, so count from its closing bracket.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int index = 3; fields >> field; ++index)
        if (index == 22) {
            start_ticks = std::stoull(field);
            break;
        }
    long ticks_per_second = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (start_ticks == 0 || ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return now_ms - static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(ticks_per_second);
}

}  // namespace lumecta::platform
