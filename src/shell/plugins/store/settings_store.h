#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumecta::plugins {

// The store name the views use for the settings file.
inline constexpr const char* kSettingsStorePath = "settings.json";
// A settings file larger than this is refused as damaged rather than read into
// memory: the real file is a few hundred bytes.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 8u * 1024 * 1024;
// Values nested deeper than this are refused, in the file and from the views:
// copying, comparing and writing JSON recurse once per level, so a hostile depth
// would exhaust the stack. Real settings are at most a few levels deep.
inline constexpr std::size_t kMaxSettingsDepth = 64;
// Where a file that failed to load is copied before the next save replaces it.
inline constexpr const char* kUnloadableCopySuffix = ".invalid";

// The in-memory copy of one JSON key-value file, shared by every window.
//
// Reading: `get` and `has` answer the stored value, else the default, else null
// or false. `keys`, `values`, `entries` and `length` describe the stored map,
// which starts as the defaults in their declared order.
//
// Change events: after every change the change callback receives
// {path, key, value}, where `value` is what `get` answers after the change. `set`
// always reports its key (the writing window relies on seeing its own change);
// `delete`, `clear`, `reset` and `load` report each key whose `get` answer changed,
// so a deleted key that has a default reports that default and a deleted key
// without one reports null.
//
// Locking: one recursive lock guards the map; every operation, its events and a
// whole save run under it, so writes from several threads are applied and
// reported in arrival order. The callbacks run with the lock held: they may read
// the store, and should hand anything slow to another thread.
class SettingsStore {
public:
    using ChangeCallback = std::function<void(const nlohmann::json& change)>;
    using WarningCallback = std::function<void(const std::string& text)>;

    // Holds `defaults` without touching the disk; call `load` to merge the file.
    SettingsStore(std::filesystem::path file, nlohmann::ordered_json defaults,
                  ChangeCallback on_change = {}, WarningCallback on_warning = {});
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The store's name as the views give it: the file name ("settings.json").
    const std::string& path_name() const { return m_path_name; }
    const std::filesystem::path& file() const { return m_file; }

    nlohmann::json get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    bool has(const std::string& key) const;
    // Answers whether the key was stored.
    bool remove(const std::string& key);
    // Empties the stored map; keys with defaults still read their defaults.
    void clear();
    // Puts the defaults back as the whole stored map.
    void reset();
    nlohmann::json keys() const;
    nlohmann::json values() const;
    // A list of [key, value] pairs.
    nlohmann::json entries() const;
    std::size_t length() const;

    // Merges the file's values over the current ones, key by key. A file that is
    // missing, unreadable, too large, too deeply nested, not JSON or not an object
    // changes nothing and
    // is reported through the warning callback and the returned error. A value
    // whose JSON kind differs from its key's non-null default is skipped with a
    // warning, so a damaged key cannot reach the views with the wrong type.
    Status load();

    // Writes the stored map as one compact JSON object, atomically (temporary file
    // in the same folder, flushed, renamed over the file). When the present file
    // failed to load, it is first copied beside itself with the suffix ".invalid",
    // so the save does not destroy what the user had.
    Status save();

private:
    void emit(const std::string& key) const;
    // Emits for each key whose `get` answer differs from `before`.
    void emit_differences(const nlohmann::ordered_json& before) const;
    nlohmann::json effective(const nlohmann::ordered_json& map, const std::string& key) const;
    void warn(const std::string& text) const;
    Status fail_load(std::string text, bool file_exists);

    const std::filesystem::path m_file;
    const std::string m_path_name;
    const nlohmann::ordered_json m_defaults;
    const ChangeCallback m_on_change;
    const WarningCallback m_on_warning;

    mutable std::recursive_mutex m_mutex;
    nlohmann::ordered_json m_values;
    // Set when the file on disk exists but could not be loaded; the next save
    // keeps a copy of it first.
    bool m_keep_unloadable_copy = false;
};

// True when `value` has more than `limit` levels of arrays and objects. Walks
// without recursion, so any depth can be checked.
bool json_deeper_than(const nlohmann::json& value, std::size_t limit);

// Runs one store operation (`plugin:store|<op>`) with the arguments object of the
// bridge: {path, key?, value?}. Answers the operation's JSON value, or an error
// text for a missing or wrong argument, a value nested too deeply, an unknown
// store path or an unknown op.
Result<nlohmann::json> store_dispatch(SettingsStore& store, std::string_view op, const nlohmann::json& args);

}  // namespace lumecta::plugins
