/*
 * Keeps a mutex-guarded string map of device facts and builds the starting description from
 * platform facts. Both write paths, the constructor and add_entries, trim every value before it is
 * stored. read and snapshot copy under the lock, so callers never hold references into the map.
 * build_device_description gathers the facts, fills gaps with fixed fallback texts through the
 * helpers below, and returns a map meant for the constructor or add_entries.
 */
#include "states/device_state.h"

#include <algorithm>
#include <cctype>

namespace lumecta {

std::string DeviceState::trim(std::string_view text) {
    // Both ends use the same six whitespace characters. An empty or all-whitespace text has no
    // first character to keep, so it answers empty; "  ab \n" gives first 2 and last 3, so
    // substr(2, 2) is "ab".
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(first, last - first + 1));
}

DeviceState::DeviceState(const std::map<std::string, std::string>& entries) { add_entries(entries); }

// The copy is made under the lock, so the caller can iterate it while other threads keep writing.
std::map<std::string, std::string> DeviceState::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_map;
}

// Answers a copy of the value; a stored empty string is distinct from an absent key.
std::optional<std::string> DeviceState::read(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_map.find(key);
    if (it == m_map.end())
        return std::nullopt;
    return it->second;
}

void DeviceState::add_entries(const std::map<std::string, std::string>& entries) {
    // Trimming happens before the lock so that the lock covers only the map update.
    std::map<std::string, std::string> trimmed;
    for (const auto& [key, value] : entries)
        trimmed.emplace(key, trim(value));
    std::lock_guard lock(m_mutex);
    // insert_or_assign lets later calls overwrite earlier values for the same key; keys themselves
    // are stored untrimmed.
    for (auto& [key, value] : trimmed)
        m_map.insert_or_assign(key, std::move(value));
}

std::string format_mac_address(const platform::HardwareAddress& address) {
    // Only Found reaches the hex loop; the two failure outcomes answer fixed texts of the same
    // 12-character length.
    switch (address.outcome) {
    case platform::HardwareAddressOutcome::LookupFailed:
        return "000000000000";
    case platform::HardwareAddressOutcome::NoAdapterAddress:
        return "ffffffffffff";
    case platform::HardwareAddressOutcome::Found:
        break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    // High nibble first: byte 0x0a gives "0a", so six bytes make twelve digits with no separators.
    for (std::uint8_t byte : address.bytes) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0f]);
    }
    return text;
}

namespace {

// Lets the helpers below share the exact trimming that stored values get.
std::string trim(std::string_view text) { return DeviceState::trim(text); }

// The leading run of digits of a version identifier ("12" of "12", "22" of
// "22.04"); "0" when there is none, as for a missing major version number.
std::string major_version(const std::optional<std::string>& version_id) {
    if (!version_id)
        return "0";
    const auto text = trim(*version_id);
    const auto digits = std::find_if_not(text.begin(), text.end(),
                                         [](unsigned char c) { return std::isdigit(c); });
    if (digits == text.begin())
        return "0";
    std::string major(text.begin(), digits);
    // Leading zeros carry nothing and would make "012" differ from "12".
    const auto nonzero = major.find_first_not_of('0');
    // "007" keeps "7"; "000" has no nonzero digit, so it answers "0" instead of an empty major.
    return nonzero == std::string::npos ? "0" : major.substr(nonzero);
}

std::string or_unknown(const std::optional<std::string>& text) {
    if (!text)
        return "unknown";
    auto value = trim(*text);
    // A whitespace-only value counts as missing too.
    return value.empty() ? "unknown" : value;
}

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

Result<std::map<std::string, std::string>> build_device_description(const platform::PlatformFacts& facts) {
    auto machine_id = facts.machine_id();
    // A whitespace-only id counts as missing, so device_id is never empty.
    if (!machine_id || trim(*machine_id).empty())
        return make_error(kMachineIdFailure);

    // Computed once because it feeds both os_version and kernel_version.
    const auto kernel = or_unknown(facts.kernel_release());
    const auto cores = facts.physical_core_count();

    // With version id "22.04" and kernel "6.1.0", os_version is "22 (6.1.0)"; a missing or zero
    // core count is stored as "2".
    std::map<std::string, std::string> description{
        {"hw_model", "PC"},
        {"os_name", or_unknown(facts.os_pretty_name())},
        {"os_type", facts.os_type()},
        {"os_arch", "x86_64"},
        {"os_version", major_version(facts.os_version_id()) + " (" + kernel + ")"},
        {"kernel_version", kernel},
        {"cpu_id", facts.cpu_vendor_id()},
        // The system-information facility names its aggregate processor entry so.
        {"cpu_name", "Total CPU"},
        {"cpu_brand", facts.cpu_brand()},
        {"cpu_cores", std::to_string(cores && *cores > 0 ? *cores : 2u)},
        {"mac_address", format_mac_address(facts.first_hardware_address())},
        {"device_id", lower_case(trim(*machine_id))},
    };
    // Values taken straight from facts, such as os_type, cpu_id and cpu_brand, are trimmed only by
    // this pass.
    for (auto& [key, value] : description)
        value = trim(value);
    return description;
}

}  // namespace lumecta
