#pragma once

#include <ctime>
#include <iostream>
#include <mutex>
#include <string>

namespace lumecta::service {

// Writes one line of a server's log to standard error, stamped with the UTC time; lines
// written by several threads at once never interleave.
inline void log_line(const std::string& line) {
    static std::mutex mutex;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]", &tm);
    std::lock_guard lock(mutex);
    std::cerr << stamp << " " << line << std::endl;
}

}  // namespace lumecta::service
