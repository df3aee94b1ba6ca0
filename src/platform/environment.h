#pragma once

#include <string>
#include <vector>

// The environment of the programs this process starts. The process sets a few
// variables for its own helper processes only (the web engine's allocator
// settings, which suit the engine's picture work); the programs it starts for the
// user or in its own place (the capture program, the browser, a new run of itself
// after an update) get the environment without them. A variable the user had set
// before is the user's and is passed on like any other.
namespace lumecta::platform {

// Sets `name` to `value` for the helper processes, unless the environment has it
// already. Call it before any other thread reads the environment.
void set_for_helpers_only(const char* name, const char* value);

// The names that set_for_helpers_only has set.
std::vector<std::string> helper_only_variables();

// "NAME=value" entries of this process's environment without those variables.
std::vector<std::string> child_environment();

// child_environment() as the null-terminated array that exec and spawn take; the
// array lives as long as this object.
class ChildEnvironmentBlock {
public:
    ChildEnvironmentBlock();
    ChildEnvironmentBlock(const ChildEnvironmentBlock&) = delete;
    ChildEnvironmentBlock& operator=(const ChildEnvironmentBlock&) = delete;
    char** data() { return m_pointers.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

}  // namespace lumecta::platform
