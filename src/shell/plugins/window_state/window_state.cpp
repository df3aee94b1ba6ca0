/*
 * Keeps window geometry per label in one JSON file. load reads and validates it, and restore looks
 * one label up through a fresh load. save merges the given windows over what load returns, then
 * rewrites the whole file atomically. A file that is missing, too large, unreadable or not a JSON
 * object loads as empty, so a later save replaces it with only the given windows. Excluded labels
 * are filtered on every path.
 */
#include "shell/plugins/window_state/window_state.h"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/text_file.h"

namespace lumecta::plugins {
namespace {

using nlohmann::json;

// The file is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxWindowStateBytes = 1024 * 1024;

// Only JSON integers that fit in int count: 3000000000 or 12.5 give nullopt. The caller then falls
// back to a default or drops the entry.
std::optional<int> int_member(const json& entry, const char* name) {
    if (!entry.contains(name))
        return std::nullopt;
    const json& value = entry.at(name);
    if (!value.is_number_integer())
        return std::nullopt;
    const auto number = value.get<long long>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(number);
}

bool bool_member(const json& entry, const char* name, bool fallback) {
    if (!entry.contains(name) || !entry.at(name).is_boolean())
        return fallback;
    return entry.at(name).get<bool>();
}

// Width and height are required and must be positive; every other member has a default.
// {"width":800,"height":600} yields x and y 0, decorated true, the rest false.
std::optional<WindowGeometry> parse_entry(const json& entry) {
    if (!entry.is_object())
        return std::nullopt;
    const auto width = int_member(entry, "width");
    const auto height = int_member(entry, "height");
    if (!width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    WindowGeometry geometry;
    geometry.width = *width;
    geometry.height = *height;
    geometry.x = int_member(entry, "x").value_or(0);
    geometry.y = int_member(entry, "y").value_or(0);
    geometry.maximized = bool_member(entry, "maximized", false);
    geometry.decorated = bool_member(entry, "decorated", true);
    geometry.fullscreen = bool_member(entry, "fullscreen", false);
    geometry.visible = bool_member(entry, "visible", false);
    return geometry;
}

json to_json(const WindowGeometry& geometry) {
    return json{{"width", geometry.width},         {"height", geometry.height},
                {"x", geometry.x},                 {"y", geometry.y},
                {"maximized", geometry.maximized}, {"decorated", geometry.decorated},
                {"fullscreen", geometry.fullscreen}, {"visible", geometry.visible}};
}

}  // namespace

WindowStateFile::WindowStateFile(const std::filesystem::path& config_dir)
    : m_file(config_dir / kWindowStateFileName) {}

bool WindowStateFile::is_excluded(std::string_view label) {
    static constexpr std::array<std::string_view, 3> kExcluded{"settings", "login", "permissions"};
    for (auto excluded : kExcluded)
        if (label == excluded)
            return true;
    return false;
}

std::map<std::string, WindowGeometry> WindowStateFile::load() const {
    std::map<std::string, WindowGeometry> states;
    std::error_code ec;
    // The size is checked before reading so an oversized file is never loaded. A missing file sets
    // ec and gives no states.
    const auto size = std::filesystem::file_size(m_file, ec);
    if (ec || size > kMaxWindowStateBytes)
        return states;
    auto text = platform::read_text_file(m_file);
    if (!text)
        return states;
    // Parsing without exceptions turns bad JSON into a discarded value, which is not an object, so
    // a damaged file yields an empty map.
    const json parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_object())
        return states;
    for (const auto& [label, entry] : parsed.items()) {
        if (is_excluded(label))
            continue;
        if (auto geometry = parse_entry(entry))
            states.emplace(label, *geometry);
    }
    return states;
}

std::optional<WindowGeometry> WindowStateFile::restore(std::string_view label) const {
    if (is_excluded(label))
        return std::nullopt;
    // The file is read again on every call; nothing is cached.
    auto states = load();
    auto it = states.find(std::string(label));
    if (it == states.end())
        return std::nullopt;
    return it->second;
}

Status WindowStateFile::save(const std::map<std::string, WindowGeometry>& windows) const {
    // Starting from the stored entries keeps windows not given now. insert_or_assign lets the new
    // geometry replace a stored one with the same label.
    auto states = load();
    for (const auto& [label, geometry] : windows) {
        if (is_excluded(label) || geometry.width <= 0 || geometry.height <= 0)
            continue;
        states.insert_or_assign(label, geometry);
    }
    json out = json::object();
    for (const auto& [label, geometry] : states)
        out[label] = to_json(geometry);
    return platform::write_file_atomically(m_file, out.dump());
}

}  // namespace lumecta::plugins
