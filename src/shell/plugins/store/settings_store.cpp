/*
 * Keeps settings as an ordered JSON object of stored values layered over a fixed object of
 * defaults, both guarded by one mutex; a read answers the stored value, else the default, else
 * null. Every change (set, remove, clear, reset, load) reports each key whose answer changed
 * through the change callback, while the lock is still held. load() merges a settings file into
 * the stored values after bounding its size and nesting and matching each value's kind to its
 * default. save() writes the stored values atomically, first copying aside a file that failed to
 * load. store_dispatch turns a named operation with JSON arguments into these calls.
 */
#include "shell/plugins/store/settings_store.h"

#include <algorithm>
#include <system_error>
#include <vector>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/text_file.h"

namespace lumecta::plugins {
namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// The kinds a value may have; integers and floating numbers are one kind.
enum class Kind { Null, Boolean, Number, String, Array, Object, Other };

// Integers and floating numbers fall into one kind, so a default of 1 still lets load() accept
// 1.5; binary values fall into Other.
Kind kind_of(const ordered_json& value) {
    if (value.is_null())
        return Kind::Null;
    if (value.is_boolean())
        return Kind::Boolean;
    if (value.is_number())
        return Kind::Number;
    if (value.is_string())
        return Kind::String;
    if (value.is_array())
        return Kind::Array;
    if (value.is_object())
        return Kind::Object;
    return Kind::Other;
}

// The deepest nesting of brackets and braces outside strings, counted on the text
// before parsing, so a hostile file is refused before any recursive step runs.
std::size_t text_depth(std::string_view text) {
    // Example: `{"a":[1],"b":"[["}` gives 2, since the brackets inside the string are skipped; a
    // closer with no opener is ignored rather than going below zero.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A backslash skips the next character, so an escaped quote such as `\"` does not end
            // the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

// An explicit stack instead of recursion, so a deeply nested value cannot exhaust the call stack.
// Each array or object adds one level and scalars add none: with limit 1, `[1]` passes (root at 0,
// 0+1 is not above 1) but `[[1]]` fails when its inner array at depth 1 gives 2.
bool json_deeper_than(const json& value, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        if (depth + 1 > limit)
            return true;
        for (const auto& child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

// Defaults that are not an object become an empty object. Stored values start as a copy of the
// defaults, and only the file name (not the folder) is kept as the path that events carry and
// dispatch must match.
SettingsStore::SettingsStore(std::filesystem::path file, ordered_json defaults, ChangeCallback on_change,
                             WarningCallback on_warning)
    : m_file(std::move(file)),
      m_path_name(m_file.filename().string()),
      m_defaults(defaults.is_object() ? std::move(defaults) : ordered_json::object()),
      m_on_change(std::move(on_change)),
      m_on_warning(std::move(on_warning)),
      m_values(m_defaults) {}

// A key stored with the value null answers null; the default is used only when the key is absent
// from `map`.
json SettingsStore::effective(const ordered_json& map, const std::string& key) const {
    if (auto it = map.find(key); it != map.end())
        return json(*it);
    if (auto it = m_defaults.find(key); it != m_defaults.end())
        return json(*it);
    return nullptr;
}

void SettingsStore::emit(const std::string& key) const {
    if (!m_on_change)
        return;
    m_on_change(json{{"path", m_path_name}, {"key", key}, {"value", effective(m_values, key)}});
}

// Called with the stored values from before a change and compared key by key with the current
// ones; `seen` keeps a key present in both from being reported twice. Example: removing a stored 5
// whose default is 3 reports the key with the value 3, while removing a stored 3 over a default of
// 3 reports nothing.
void SettingsStore::emit_differences(const ordered_json& before) const {
    // Every key that was or is stored, or has a default, may have changed its answer.
    ordered_json seen = ordered_json::object();
    auto consider = [&](const std::string& key) {
        if (seen.contains(key))
            return;
        seen[key] = true;
        if (effective(before, key) != effective(m_values, key))
            emit(key);
    };
    for (const auto& item : before.items())
        consider(item.key());
    for (const auto& item : m_values.items())
        consider(item.key());
}

void SettingsStore::warn(const std::string& text) const {
    if (m_on_warning)
        m_on_warning(text);
}

json SettingsStore::get(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    return effective(m_values, key);
}

// Reports the key even when the new value equals the old one.
void SettingsStore::set(const std::string& key, json value) {
    std::lock_guard lock(m_mutex);
    m_values[key] = ordered_json(std::move(value));
    emit(key);
}

bool SettingsStore::has(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    return m_values.contains(key) || m_defaults.contains(key);
}

// Answers false only when nothing is stored under the key; after removal the key still answers its
// default and has() stays true if one exists.
bool SettingsStore::remove(const std::string& key) {
    std::lock_guard lock(m_mutex);
    if (!m_values.contains(key))
        return false;
    const ordered_json before = m_values;
    m_values.erase(key);
    emit_differences(before);
    return true;
}

// Stored values become empty, so every key falls back to its default and keys() answers an empty
// list.
void SettingsStore::clear() {
    std::lock_guard lock(m_mutex);
    const ordered_json before = std::exchange(m_values, ordered_json::object());
    emit_differences(before);
}

// Unlike clear(), the defaults become stored values again, so keys(), values() and entries() list
// them.
void SettingsStore::reset() {
    std::lock_guard lock(m_mutex);
    const ordered_json before = std::exchange(m_values, m_defaults);
    emit_differences(before);
}

// Lists only stored keys, in insertion order; a key that exists only as a default is left out.
json SettingsStore::keys() const {
    std::lock_guard lock(m_mutex);
    json out = json::array();
    for (const auto& item : m_values.items())
        out.push_back(item.key());
    return out;
}

json SettingsStore::values() const {
    std::lock_guard lock(m_mutex);
    json out = json::array();
    for (const auto& item : m_values.items())
        out.push_back(json(item.value()));
    return out;
}

json SettingsStore::entries() const {
    std::lock_guard lock(m_mutex);
    json out = json::array();
    for (const auto& item : m_values.items())
        out.push_back(json::array({item.key(), json(item.value())}));
    return out;
}

std::size_t SettingsStore::length() const {
    std::lock_guard lock(m_mutex);
    return m_values.size();
}

// The flag, once set, stays set until a load or save succeeds; a missing file does not set it,
// since there is nothing to copy.
Status SettingsStore::fail_load(std::string text, bool file_exists) {
    m_keep_unloadable_copy = m_keep_unloadable_copy || file_exists;
    warn(text);
    return make_error(std::move(text));
}

Status SettingsStore::load() {
    std::lock_guard lock(m_mutex);
    const std::string name = m_file.string();

    std::error_code ec;
    // A status error counts as a missing file; a file_size error only skips the early size check,
    // and the size is checked again after the read.
    const auto status = std::filesystem::status(m_file, ec);
    if (!std::filesystem::exists(status))
        return fail_load("the settings file " + name + " does not exist; the current values stay", false);
    if (!std::filesystem::is_regular_file(status))
        return fail_load("the settings file " + name + " is not a regular file; the current values stay", true);
    const auto size = std::filesystem::file_size(m_file, ec);
    if (!ec && size > kMaxSettingsFileBytes)
        return fail_load("the settings file " + name + " holds " + std::to_string(size) +
                             " bytes, more than the " + std::to_string(kMaxSettingsFileBytes) +
                             " a settings file may hold; the current values stay",
                         true);

    auto text = platform::read_text_file(m_file);
    if (!text)
        return fail_load("cannot read the settings file " + name + ": " + text.error() + "; the current values stay",
                         true);
    // The file may have grown between the size check and the read.
    if (text->size() > kMaxSettingsFileBytes)
        return fail_load("the settings file " + name + " is too large; the current values stay", true);

    // One level more than kMaxSettingsDepth is allowed because the file's outer object wraps every
    // value, and set() bounds each value alone.
    if (text_depth(*text) > kMaxSettingsDepth + 1)
        return fail_load("the settings file " + name + " is nested more than " + std::to_string(kMaxSettingsDepth) +
                             " levels deep; the current values stay",
                         true);

    ordered_json parsed = ordered_json::parse(*text, nullptr, false);
    if (parsed.is_discarded())
        return fail_load("the settings file " + name + " is not valid JSON; the current values stay", true);
    if (!parsed.is_object())
        return fail_load("the settings file " + name + " holds a JSON " + std::string(parsed.type_name()) +
                             ", not an object; the current values stay",
                         true);

    // Keys absent from the file keep their current values; a default of null accepts a value of
    // any kind.
    const ordered_json before = m_values;
    for (auto& item : parsed.items()) {
        const auto default_value = m_defaults.find(item.key());
        if (default_value != m_defaults.end() && !default_value->is_null() &&
            kind_of(*default_value) != kind_of(item.value())) {
            warn("the setting \"" + item.key() + "\" in " + name + " is a " + item.value().type_name() +
                 " where a " + default_value->type_name() + " belongs; it keeps its current value");
            continue;
        }
        m_values[item.key()] = std::move(item.value());
    }
    m_keep_unloadable_copy = false;
    emit_differences(before);
    return ok_status();
}

// The copy is made before the atomic write replaces the file, so the content that could not be
// loaded survives as a separate file.
Status SettingsStore::save() {
    std::lock_guard lock(m_mutex);
    if (m_keep_unloadable_copy) {
        auto copy = m_file;
        copy += kUnloadableCopySuffix;
        std::error_code ec;
        std::filesystem::copy_file(m_file, copy, std::filesystem::copy_options::overwrite_existing, ec);
        // A copy failure is reported only while the original still exists; with no file to copy
        // nothing is said.
        if (ec && std::filesystem::exists(m_file))
            warn("cannot keep a copy of the unloadable settings file as " + copy.string() + ": " + ec.message());
        else if (!ec)
            warn("the unloadable settings file was kept as " + copy.string());
    }
    // Values from native callers are not checked for UTF-8; a broken sequence is
    // written as U+FFFD instead of failing the whole save.
    const auto text = m_values.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    auto status = platform::write_file_atomically(m_file, text);
    if (!status)
        return status;
    // Cleared only after a successful write, so a failed save tries the copy again next time.
    m_keep_unloadable_copy = false;
    return ok_status();
}

namespace {

// A null argument is treated as missing.
Result<std::string> string_argument(const json& args, const char* name, std::string_view op) {
    auto it = args.find(name);
    if (it == args.end() || it->is_null())
        return make_error("store " + std::string(op) + ": missing argument \"" + name + "\"");
    if (!it->is_string())
        return make_error("store " + std::string(op) + ": argument \"" + name + "\" must be a string");
    return it->get<std::string>();
}

}  // namespace

// The path is checked before the operation name, so an unknown operation with a wrong path reports
// the path. Each operation that names a key checks it before calling the store, and a failure of
// load or save is passed on as an error.
Result<json> store_dispatch(SettingsStore& store, std::string_view op, const json& args) {
    if (!args.is_object())
        return make_error("store " + std::string(op) + ": the arguments must be a JSON object");
    auto path = string_argument(args, "path", op);
    if (!path)
        return make_error(path.error());
    if (*path != store.path_name())
        return make_error("store " + std::string(op) + ": unknown store path \"" + *path + "\"");

    auto needs_key = [&]() { return string_argument(args, "key", op); };

    if (op == "get") {
        auto key = needs_key();
        if (!key)
            return make_error(key.error());
        return store.get(*key);
    }
    if (op == "set") {
        auto key = needs_key();
        if (!key)
            return make_error(key.error());
        auto value = args.find("value");
        if (value == args.end())
            return make_error("store set: missing argument \"value\"");
        // Only set() checks nesting here; values that come in through load() are bounded by
        // text_depth instead.
        if (json_deeper_than(*value, kMaxSettingsDepth))
            return make_error("store set: the value is nested more than " + std::to_string(kMaxSettingsDepth) +
                              " levels deep");
        store.set(*key, *value);
        return json(nullptr);
    }
    if (op == "has") {
        auto key = needs_key();
        if (!key)
            return make_error(key.error());
        return json(store.has(*key));
    }
    if (op == "delete") {
        auto key = needs_key();
        if (!key)
            return make_error(key.error());
        return json(store.remove(*key));
    }
    if (op == "clear") {
        store.clear();
        return json(nullptr);
    }
    if (op == "reset") {
        store.reset();
        return json(nullptr);
    }
    if (op == "keys")
        return store.keys();
    if (op == "values")
        return store.values();
    if (op == "entries")
        return store.entries();
    if (op == "length")
        return json(store.length());
    if (op == "load") {
        auto status = store.load();
        if (!status)
            return make_error(status.error());
        return json(nullptr);
    }
    if (op == "save") {
        auto status = store.save();
        if (!status)
            return make_error(status.error());
        return json(nullptr);
    }
    return make_error("unknown store operation \"" + std::string(op) + "\"");
}

}  // namespace lumecta::plugins
