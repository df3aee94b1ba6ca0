// The environment of programs the app starts: what the app set for its own helper
// processes stays out of it, what the user had set stays in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/environment.h"

namespace lumecta::platform {
namespace {

// The environment /usr/bin/env prints when this process starts it.
std::vector<std::string> environment_of_a_child() {
    auto child = ChildProcess::start("/usr/bin/env", {});
    EXPECT_TRUE(child) << child.error();
    std::vector<std::string> lines;
    if (!child)
        return lines;
    while (auto report = (*child)->next())
        if (report->kind == ChildReport::Kind::Stdout)
            lines.push_back(report->text);
    return lines;
}

bool has(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

TEST(ChildEnvironment, leaves_out_what_the_app_set_for_its_helpers_and_keeps_what_the_user_set) {
    ::setenv("LUMECTA_TEST_SET_BY_USER", "the user's", 1);
    set_for_helpers_only("LUMECTA_TEST_SET_BY_USER", "the app's");
    set_for_helpers_only("LUMECTA_TEST_FOR_HELPERS", "1");

    // This process and its helpers (the web engine's processes inherit it) see both.
    EXPECT_STREQ(std::getenv("LUMECTA_TEST_FOR_HELPERS"), "1");
    EXPECT_STREQ(std::getenv("LUMECTA_TEST_SET_BY_USER"), "the user's");
    auto names = helper_only_variables();
    EXPECT_TRUE(std::find(names.begin(), names.end(), "LUMECTA_TEST_FOR_HELPERS") != names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), "LUMECTA_TEST_SET_BY_USER") == names.end());

    // A program started for the user does not get the helpers' setting.
    for (const auto& entries : {child_environment(), environment_of_a_child()}) {
        EXPECT_FALSE(std::any_of(entries.begin(), entries.end(),
                                 [](const std::string& entry) { return entry.starts_with("LUMECTA_TEST_FOR_HELPERS="); }));
        EXPECT_TRUE(has(entries, "LUMECTA_TEST_SET_BY_USER=the user's"));
        EXPECT_TRUE(has(entries, std::string("PATH=") + std::getenv("PATH")));
    }
}

}  // namespace
}  // namespace lumecta::platform
