#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "canonical.h"
#include "common_result.h"

// What keeps one caller from doing too much: the memory of nonces already used and the
// per-minute limits on logins and recognitions. One service instance keeps them in its
// own memory; instances that share a database keep them there, so that a limit counted
// on one instance holds on every other.
namespace lumecta::service {

using Clock = std::function<std::int64_t()>;

class RequestLimits {
public:
    virtual ~RequestLimits() = default;

    virtual ReplayMemory& replay_memory() = 0;
    // Takes one of the `per_minute` places the key has in any 60 seconds; false, with
    // nothing taken, when all are taken. Test and take are one atomic step, so parallel
    // requests never take more places than there are. A limit of 0 or less is no limit.
    virtual Result<bool> take_place(const std::string& key, int per_minute, std::int64_t now) = 0;
    // Gives back a place taken at `taken_at`, for an attempt that turned out not to count.
    virtual Status give_back_place(const std::string& key, std::int64_t taken_at) = 0;
};

// The limits of one process.
class ProcessLimits final : public RequestLimits {
public:
    ProcessLimits(std::int64_t window_seconds, std::size_t nonce_capacity);

    ReplayMemory& replay_memory() override { return m_nonces; }
    Result<bool> take_place(const std::string& key, int per_minute, std::int64_t now) override;
    Status give_back_place(const std::string& key, std::int64_t taken_at) override;

private:
    NonceCache m_nonces;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::deque<std::int64_t>> m_windows;
    std::int64_t m_last_sweep = 0;
};

}  // namespace lumecta::service
