#include <thread>

#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "utils/app/setup.h"

using namespace lumecta;

// Any text that is not an object holding a string capture_mode gives "general". A string is
// trimmed of spaces and newlines, and an empty string stays empty instead of falling back.
TEST(CaptureMode, comes_from_the_settings_text_trimmed_or_general) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"capture_mode": "dynamic"})", "dynamic"},
        {R"({"capture_mode": " dynamic \n"})", "dynamic"},
        {R"({"capture_mode": ""})", ""},
        {R"({"capture_mode": 5})", "general"},
        {R"({"capture_mode": null})", "general"},
        {R"({"locale": "en"})", "general"},
        {"{}", "general"},
        {"", "general"},
        {"not json", "general"},
        {R"(["capture_mode"])", "general"},
        {R"({"capture_mode": "dynamic")", "general"},
    };
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(app::capture_mode_from_settings(text), mode) << text;
}

// Only a payload with path "settings.json" and key "capture_mode" touches the state. There, a
// missing or non-string value sets "general"; any other payload leaves the "unchanged" marker.
TEST(StoreChangeRelay, mirrors_only_capture_mode_of_settings_json) {
    struct Case {
        const char* payload;
        const char* mode;
    };
    const Case cases[] = {
        {R"({"path":"settings.json","key":"capture_mode","value":" dynamic "})", "dynamic"},
        {R"({"path":"settings.json","key":"capture_mode","value":7})", "general"},
        {R"({"path":"settings.json","key":"capture_mode"})", "general"},
        {R"({"path":"other.json","key":"capture_mode","value":"dynamic"})", "unchanged"},
        {R"({"path":"settings.json","key":"locale","value":"dynamic"})", "unchanged"},
        {R"({"key":"capture_mode","value":"dynamic"})", "unchanged"},
        {R"({"path":"settings.json","value":"dynamic"})", "unchanged"},
        {R"({"path":5,"key":"capture_mode","value":"dynamic"})", "unchanged"},
        {R"({"path":"settings.json","key":["capture_mode"],"value":"dynamic"})", "unchanged"},
        {"not json", "unchanged"},
        {"[1,2]", "unchanged"},
        {"", "unchanged"},
    };
    for (const auto& c : cases) {
        GlobalState state;
        state.set_capture_mode("unchanged");
        app::relay_store_change(state, c.payload);
        EXPECT_EQ(state.capture_mode(), c.mode) << c.payload;
    }
}

TEST(Setup, builds_the_windows_registers_the_relay_and_shows_main) {
    fakes::FakeShell shell;
    AppContext app;
    app::SetupOptions options;
    options.settings_text = R"({"capture_mode":"x"})";
    ASSERT_TRUE(app::run_setup(app, shell, options));
    EXPECT_EQ(app.global_state.capture_mode(), "x");
    // The fake shell logs calls in order: the three windows are built as main, settings and quick,
    // and then main is unminimized, shown and focused.
    EXPECT_EQ(shell.log, (std::vector<std::string>{"main:build", "settings:build", "quick:build", "main:unminimize",
                                                   "main:show", "main:focus"}));
    // Delivering an event after setup shows that the relay was subscribed.
    app.native_events.deliver("store://change", R"({"path":"settings.json","key":"capture_mode","value":"y"})");
    EXPECT_EQ(app.global_state.capture_mode(), "y");
}

TEST(Setup, started_hidden_shows_nothing) {
    fakes::FakeShell shell;
    AppContext app;
    app::SetupOptions options;
    options.show_main = false;
    ASSERT_TRUE(app::run_setup(app, shell, options));
    for (const auto& window : shell.windows)
        EXPECT_FALSE(window->visible) << window->label();
    EXPECT_EQ(app.global_state.capture_mode(), "general");
}

// fail_label makes building the quick window fail, and the start-up error names that window.
TEST(Setup, a_window_failure_is_the_start_up_message) {
    fakes::FakeShell shell;
    shell.fail_label = "quick";
    AppContext app;
    EXPECT_EQ(app::run_setup(app, shell, {}).error(), "error build quick window");
}

TEST(GlobalState, starts_with_exactly_its_three_entries) {
    GlobalState state;
    // Entries are stored as strings, so the flags read "false" rather than booleans.
    EXPECT_EQ(state.read("capturing"), "false");
    EXPECT_EQ(state.read("processing"), "false");
    EXPECT_EQ(state.read("capture_mode"), "general");
    EXPECT_EQ(state.read("anything_else"), std::nullopt);
}

TEST(GlobalState, test_and_set_lets_exactly_one_of_many_threads_win) {
    GlobalState state;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 1000; ++j)
                if (state.test_and_set("capturing"))
                    ++winners;
        });
    for (auto& thread : threads)
        thread.join();
    // Of the 8000 attempts, only the one that turns "false" into "true" returns true; writing
    // "false" back arms it again.
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(state.read("capturing"), "true");
    state.insert("capturing", "false");
    EXPECT_TRUE(state.test_and_set("capturing"));
}
