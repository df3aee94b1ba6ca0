#pragma once

#include <nlohmann/json.hpp>

namespace lumecta::service {

// Reads `key` of a configuration object into `target` when it is present and not
// null; a value of the wrong type throws, which the loader reports as a bad file.
template <typename T>
void read_optional(const nlohmann::json& object, const char* key, T& target) {
    auto it = object.find(key);
    if (it != object.end() && !it->is_null())
        target = it->get<T>();
}

// The sub-object `key`, or an empty object when it is absent or not an object.
inline const nlohmann::json& section(const nlohmann::json& object, const char* key) {
    static const nlohmann::json empty = nlohmann::json::object();
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : empty;
}

}  // namespace lumecta::service
