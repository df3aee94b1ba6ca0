/*
 * Holds process-wide flags in a string map under one mutex. Each method locks once, so a check and
 * its update happen as a single atomic step.
 */
#include "states/global_state.h"

namespace lumecta {

GlobalState::GlobalState()
    : m_map{{"capturing", "false"}, {"processing", "false"}, {"capture_mode", "general"}} {}

std::optional<std::string> GlobalState::read(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_map.find(key);
    if (it == m_map.end())
        return std::nullopt;
    return it->second;
}

void GlobalState::insert(const std::string& key, std::string value) {
    std::lock_guard lock(m_mutex);
    m_map[key] = std::move(value);
}

bool GlobalState::test_and_set(const std::string& key) {
    std::lock_guard lock(m_mutex);
    // operator[] creates a missing key with an empty value. Any value but "true", including a new
    // key, is therefore treated as free, set to "true" and answered true.
    auto& value = m_map[key];
    if (value == "true")
        return false;
    value = "true";
    return true;
}

bool GlobalState::set_true_if_false(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_map.find(key);
    // Unlike test_and_set, a missing key is not created and answers false.
    if (it == m_map.end() || it->second != "false")
        return false;
    it->second = "true";
    return true;
}

std::string GlobalState::capture_mode() const { return read("capture_mode").value_or("general"); }

void GlobalState::set_capture_mode(std::string mode) { insert("capture_mode", std::move(mode)); }

}  // namespace lumecta
