#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/facts.h"

namespace lumecta {

// The device description merged into every signed request: machine and system
// facts, the machine id and, after the setup step, the application id and
// version. Every access takes the lock for one map operation or one copy only.
class DeviceState {
public:
    DeviceState() = default;
    // Values are trimmed of surrounding white space as they are stored.
    explicit DeviceState(const std::map<std::string, std::string>& entries);

    std::map<std::string, std::string> snapshot() const;
    std::optional<std::string> read(const std::string& key) const;
    // Adds or replaces the given entries, each value trimmed.
    void add_entries(const std::map<std::string, std::string>& entries);

    // The trimming applied to every stored value: white space off both ends.
    static std::string trim(std::string_view text);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_map;
};

// The text the process stops with when the machine identifier cannot be read.
inline constexpr const char* kMachineIdFailure = "failed to get machine_uid";

// Builds the twelve keys made from platform facts and the machine id
// (`hw_model`, `os_name`, `os_type`, `os_arch`, `os_version`, `kernel_version`,
// `cpu_id`, `cpu_name`, `cpu_brand`, `cpu_cores`, `mac_address`, `device_id`),
// every value trimmed. Lookups that fail fall back to fixed texts; only a missing
// machine id is an error ("failed to get machine_uid").
Result<std::map<std::string, std::string>> build_device_description(const platform::PlatformFacts& facts);

// The `mac_address` text: 12 lower-case hex digits, "000000000000" when the
// lookup failed, "ffffffffffff" when no adapter has an address.
std::string format_mac_address(const platform::HardwareAddress& address);

}  // namespace lumecta
