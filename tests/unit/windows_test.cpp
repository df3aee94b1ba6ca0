/*
 * Tests the window helpers against FakeShell, which records each window's label, config and
 * visibility and logs every call as label:action. The three long-lived windows are built hidden in
 * a fixed order, and a build failure stops with that window's own message. Each config carries a
 * fixed route, size and set of flags. Showing a window unminimizes, shows and focuses it in that
 * order. The login window is kept to one instance, close requests hide only the long-lived
 * windows, and the saved states of main and quick are applied at the next build while the windows
 * stay hidden.
 */
#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "support/temp_folder.h"
#include "utils/window/windows.h"

using namespace lumecta;
using fakes::FakeShell;

TEST(WindowSet, builds_main_settings_quick_hidden_in_that_order) {
    FakeShell shell;
    // This build has no state file, so each window takes its config's defaults.
    ASSERT_TRUE(windows::build_long_lived_windows(shell));
    EXPECT_EQ(shell.labels(), (std::vector<std::string>{"main", "settings", "quick"}));
    for (const auto& window : shell.windows)
        EXPECT_FALSE(window->visible) << window->label();
}

TEST(WindowSet, a_window_that_cannot_be_built_stops_with_its_message) {
    // Each failing label produces its own error text from build_long_lived_windows.
    const std::pair<const char*, const char*> cases[] = {{"main", "error build main window"},
                                                         {"settings", "error build settings window"},
                                                         {"quick", "error build quick window"}};
    for (const auto& [label, message] : cases) {
        FakeShell shell;
        shell.fail_label = label;
        EXPECT_EQ(windows::build_long_lived_windows(shell).error(), message);
    }
}

TEST(WindowSet, windows_carry_their_attributes) {
    struct Expected {
        shell::WindowConfig config;
        const char* route;
        const char* title;
        int width, height;
        std::optional<int> min_width, min_height;
        bool resizable, skip_taskbar, visible;
    };
    // Only quick has no minimum size, and settings and login are not resizable. Only main shows on
    // the taskbar. Only login starts visible, at a route built from its two arguments as section
    // and service.
    const Expected cases[] = {
        {windows::main_window_config(), "/", "Lumecta", 950, 650, 950, 650, true, false, false},
        {windows::settings_window_config(), "/settings", "Settings", 800, 500, 800, 500, false, true, false},
        {windows::quick_window_config(), "/quick", "Lumecta", 850, 620, std::nullopt, std::nullopt, true, true, false},
        {windows::login_window_config("login", "single"), "/login?section=login&service=single", "Lumecta", 700, 490,
         700, 490, false, true, true},
    };
    for (const auto& e : cases) {
        SCOPED_TRACE(e.config.label);
        EXPECT_EQ(e.config.route, e.route);
        EXPECT_EQ(e.config.title, e.title);
        EXPECT_EQ(e.config.width, e.width);
        EXPECT_EQ(e.config.height, e.height);
        EXPECT_EQ(e.config.min_width, e.min_width);
        EXPECT_EQ(e.config.min_height, e.min_height);
        EXPECT_EQ(e.config.resizable, e.resizable);
        EXPECT_EQ(e.config.skip_taskbar, e.skip_taskbar);
        EXPECT_EQ(e.config.visible, e.visible);
        // None of the windows starts maximized or always on top.
        EXPECT_FALSE(e.config.maximized);
        EXPECT_FALSE(e.config.always_on_top);
    }
}

TEST(WindowVisibility, shows_by_unminimizing_then_showing_then_focusing) {
    FakeShell shell;
    windows::build_long_lived_windows(shell);
    // settings is minimized and the log is cleared, so only the steps of the show call are
    // recorded.
    shell.window("settings")->minimized = true;
    shell.log.clear();
    ASSERT_TRUE(windows::set_window_visible(shell, "settings", true));
    EXPECT_EQ(shell.log, (std::vector<std::string>{"settings:unminimize", "settings:show", "settings:focus"}));
    EXPECT_FALSE(shell.window("settings")->minimized);
    ASSERT_TRUE(windows::set_window_visible(shell, "settings", false));
    EXPECT_EQ(shell.log.back(), "settings:hide");
    // login was never built in this test, so asking to show it fails.
    EXPECT_FALSE(windows::set_window_visible(shell, "login", true));
}

TEST(LoginWindow, a_second_request_brings_the_first_window_forward_with_its_route) {
    FakeShell shell;
    ASSERT_TRUE(windows::open_login_window(shell, "login", "single"));
    // A second open while login exists builds nothing new: the window keeps its first route and is
    // only shown and focused.
    ASSERT_TRUE(windows::open_login_window(shell, "other", "double"));
    EXPECT_EQ(shell.labels(), std::vector<std::string>{"login"});
    EXPECT_EQ(shell.window("login")->config.route, "/login?section=login&service=single");
    EXPECT_TRUE(shell.window("login")->visible);
    EXPECT_EQ(std::count(shell.log.begin(), shell.log.end(), "login:build"), 1);
    EXPECT_EQ(shell.log.back(), "login:focus");
}

TEST(LoginWindow, after_closing_a_new_window_opens_at_the_new_route) {
    FakeShell shell;
    windows::open_login_window(shell, "login", "single");
    // Destroying the window lets the next open build a fresh one at the new route.
    shell.window("login")->destroy();
    ASSERT_TRUE(windows::open_login_window(shell, "again", "x"));
    EXPECT_EQ(shell.window("login")->config.route, "/login?section=again&service=x");
}

TEST(CloseRequest, hides_the_long_lived_windows_and_lets_others_close) {
    for (const char* label : {"main", "settings", "quick"})
        EXPECT_TRUE(windows::hides_on_close(label)) << label;
    // The match is case-sensitive, so Main does not hide, and neither does an empty label.
    for (const char* label : {"login", "permissions", "Main", ""})
        EXPECT_FALSE(windows::hides_on_close(label)) << label;
}

TEST(WindowStates, saving_remembers_main_and_quick_with_every_flag_and_restores_them) {
    lumecta::test::TempFolder folder;
    plugins::WindowStateFile states(folder.path());
    FakeShell shell;
    // Passing the state file lets the build apply any saved geometry to main and quick.
    ASSERT_TRUE(windows::build_long_lived_windows(shell, &states));
    // The changes are made on the fake's configs and visibility, which save_window_states reads
    // back.
    shell.window("main")->config.width = 1200;
    shell.window("main")->config.x = 33;
    shell.window("main")->config.maximized = true;
    shell.window("main")->visible = true;
    shell.window("quick")->config.fullscreen = true;
    ASSERT_TRUE(windows::save_window_states(shell, states));

    auto saved = states.load();
    // settings is excluded, so it is never saved.
    EXPECT_EQ(saved.count("settings"), 0u);
    ASSERT_EQ(saved.count("main"), 1u);
    EXPECT_EQ(saved["main"].width, 1200);
    EXPECT_EQ(saved["main"].x, 33);
    EXPECT_TRUE(saved["main"].maximized);
    EXPECT_TRUE(saved["main"].visible);
    EXPECT_TRUE(saved["quick"].fullscreen);

    // The next start builds main and quick where they were, hidden all the same.
    FakeShell next;
    ASSERT_TRUE(windows::build_long_lived_windows(next, &states));
    EXPECT_EQ(next.window("main")->config.width, 1200);
    EXPECT_EQ(next.window("main")->config.x, 33);
    EXPECT_TRUE(next.window("main")->config.maximized);
    // visible was saved as true, but the window is still built hidden.
    EXPECT_FALSE(next.window("main")->visible);
    EXPECT_TRUE(next.window("quick")->config.fullscreen);
    // settings has no saved state and keeps its config width of 800.
    EXPECT_EQ(next.window("settings")->config.width, 800);
}
