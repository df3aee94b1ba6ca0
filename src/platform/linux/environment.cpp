/*
 * Keeps a list of environment variables this process sets only for its own helpers, and builds the
 * environment for spawned programs without them. set_for_helpers_only records a name only when it
 * set the variable itself, and child_environment copies environ minus the recorded names, all
 * under one mutex.
 */
#include "platform/environment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace lumecta::platform {
namespace {

std::mutex g_mutex;

std::vector<std::string>& helper_only() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

void set_for_helpers_only(const char* name, const char* value) {
    std::lock_guard lock(g_mutex);
    // A value that is already set is left alone and not recorded, so it still reaches spawned
    // programs.
    if (std::getenv(name))
        return;
    if (::setenv(name, value, 0) == 0)
        helper_only().emplace_back(name);
}

std::vector<std::string> helper_only_variables() {
    std::lock_guard lock(g_mutex);
    return helper_only();
}

std::vector<std::string> child_environment() {
    std::lock_guard lock(g_mutex);
    const auto& left_out = helper_only();
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // An entry without '=' is taken whole as its name.
        std::string_view name = text.substr(0, text.find('='));
        if (std::find(left_out.begin(), left_out.end(), name) == left_out.end())
            entries.emplace_back(text);
    }
    return entries;
}

// The pointers point into m_entries and end with a null pointer, so they are valid only while this
// object lives.
ChildEnvironmentBlock::ChildEnvironmentBlock() : m_entries(child_environment()) {
    m_pointers.reserve(m_entries.size() + 1);
    for (auto& entry : m_entries)
        m_pointers.push_back(entry.data());
    m_pointers.push_back(nullptr);
}

}  // namespace lumecta::platform
