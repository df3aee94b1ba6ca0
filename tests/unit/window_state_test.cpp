/*
 * Tests WindowStateFile, which saves window geometry per label into a JSON object in the
 * .window-state file of a config folder and reads it back. A save merges into what is already
 * stored. Labels marked as excluded are never written and never restored. A damaged file or entry
 * restores nothing, and a later save rewrites the file in valid form. Entries that lack their
 * flags take fixed defaults.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/plugins/window_state/window_state.h"
#include "support/temp_folder.h"
#include "utils/files/files.h"

namespace lumecta::plugins {
namespace {

using nlohmann::json;
using test::TempFolder;

// These two geometries differ in every field, including a negative x, so a round trip that
// swapped, dropped or clamped any field would show.
const WindowGeometry kMain{1200, 800, 40, 60, false, true, false, true};
const WindowGeometry kQuick{420, 560, -300, 10, true, false, true, false};

TEST(WindowState, SavedStatesComeBackPerLabel) {
    TempFolder config;
    WindowStateFile states(config.path());
    ASSERT_TRUE(states.save({{"main", kMain}, {"quick", kQuick}}));
    EXPECT_TRUE(std::filesystem::exists(config / ".window-state"));

    // A second object reads the file afresh, so the states come back from disk and not from the
    // first object's memory.
    WindowStateFile reread(config.path());
    EXPECT_EQ(reread.restore("main"), kMain);
    EXPECT_EQ(reread.restore("quick"), kQuick);
    // An unknown label restores nothing rather than a default geometry.
    EXPECT_EQ(reread.restore("other"), std::nullopt);
    EXPECT_TRUE(json::parse(*platform::read_text_file(config / ".window-state")).is_object());
}

TEST(WindowState, ExcludedLabelsAreNeverStoredNorRestored) {
    TempFolder config;
    WindowStateFile states(config.path());
    // Of these four labels only main is written, because settings, login and permissions are
    // excluded.
    ASSERT_TRUE(states.save({{"main", kMain}, {"settings", kMain}, {"login", kMain}, {"permissions", kMain}}));
    const auto stored = json::parse(*platform::read_text_file(config / ".window-state"));
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored.contains("main"));

    // Even a file written by someone else does not bring them back.
    ASSERT_TRUE(platform::write_text_file(config / ".window-state",
                                       R"({"settings": {"width": 10, "height": 10}, "login": {"width": 5, "height": 5}})"));
    for (const char* label : {"settings", "login", "permissions"}) {
        EXPECT_TRUE(WindowStateFile::is_excluded(label));
        EXPECT_EQ(states.restore(label), std::nullopt) << label;
    }
    // load skips excluded labels as well, so this file yields an empty map.
    EXPECT_TRUE(states.load().empty());
}

TEST(WindowState, SavingSomeWindowsKeepsTheOthers) {
    TempFolder config;
    WindowStateFile states(config.path());
    ASSERT_TRUE(states.save({{"main", kMain}, {"quick", kQuick}}));
    auto moved = kMain;
    moved.x = 500;
    // Saving only main merges into the stored object, so the earlier quick entry is kept.
    ASSERT_TRUE(states.save({{"main", moved}}));
    EXPECT_EQ(states.restore("main"), moved);
    EXPECT_EQ(states.restore("quick"), kQuick);
}

TEST(WindowState, DamagedFilesAndEntriesRestoreNothing) {
    // The nested case has 400000 brackets and must be refused without exhausting the stack. Width
    // and height must be positive integers within int range; text, zero, negative or oversized
    // values make the entry restore nothing.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"deeply nested", "{\"main\": " + std::string(400'000, '[') + std::string(400'000, ']') + "}"},
        {"not json", "{\"main\": "},
        {"array", "[1, 2]"},
        {"entry not an object", R"({"main": 5})"},
        {"no size", R"({"main": {"x": 1, "y": 2}})"},
        {"zero width", R"({"main": {"width": 0, "height": 10}})"},
        {"negative height", R"({"main": {"width": 10, "height": -1}})"},
        {"size as text", R"({"main": {"width": "10", "height": 10}})"},
        {"size beyond int", R"({"main": {"width": 99999999999, "height": 10}})"},
    };
    for (const auto& c : cases) {
        TempFolder config;
        ASSERT_TRUE(platform::write_text_file(config / ".window-state", c.content));
        WindowStateFile states(config.path());
        EXPECT_EQ(states.restore("main"), std::nullopt) << c.name;
        // A save after a damaged file writes a clean one.
        ASSERT_TRUE(states.save({{"quick", kQuick}})) << c.name;
        EXPECT_EQ(states.restore("quick"), kQuick) << c.name;
    }
}

TEST(WindowState, MissingFlagsTakeTheUsualWindowDefaults) {
    TempFolder config;
    ASSERT_TRUE(platform::write_text_file(config / ".window-state", R"({"main": {"width": 300, "height": 200}})"));
    const auto restored = WindowStateFile(config.path()).restore("main");
    ASSERT_TRUE(restored);
    // Only width and height are required. x and y default to 0, and the four flags default to
    // false, true, false, false.
    EXPECT_EQ(*restored, (WindowGeometry{300, 200, 0, 0, false, true, false, false}));
}

}  // namespace
}  // namespace lumecta::plugins
