/*
 * Counts requests per key in a sliding 60-second window kept in process memory. Each key holds a
 * deque of the times its places were taken, oldest first, and one mutex guards every deque. Nonce
 * memory is a NonceCache sized by the window and the capacity given to the constructor.
 */
#include "request_limits.h"

#include <algorithm>

namespace lumecta::service {

ProcessLimits::ProcessLimits(std::int64_t window_seconds, std::size_t nonce_capacity)
    : m_nonces(window_seconds, nonce_capacity) {}

Result<bool> ProcessLimits::take_place(const std::string& key, int per_minute, std::int64_t now) {
    if (per_minute <= 0) return true;
    std::lock_guard lock(m_mutex);
    // Callers that went quiet are dropped once a minute, which bounds the table.
    if (now - m_last_sweep >= 60) {
        std::erase_if(m_windows, [now](const auto& entry) {
            // A key is swept when its deque is empty or its newest entry is 60 or more seconds
            // old.
            return entry.second.empty() || entry.second.back() <= now - 60;
        });
        m_last_sweep = now;
    }
    auto& window = m_windows[key];
    while (!window.empty() && window.front() <= now - 60) window.pop_front();
    if (window.size() >= static_cast<std::size_t>(per_minute)) return false;
    window.push_back(now);
    return true;
}

Status ProcessLimits::give_back_place(const std::string& key, std::int64_t taken_at) {
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(key);
    // An unknown key has nothing to give back, which still counts as success.
    if (found == m_windows.end()) return ok_status();
    auto& window = found->second;
    auto place = std::find(window.rbegin(), window.rend(), taken_at);
    // The search runs from the back, so the newest matching time is removed.
    if (place != window.rend()) window.erase(std::next(place).base());
    return ok_status();
}

}  // namespace lumecta::service
