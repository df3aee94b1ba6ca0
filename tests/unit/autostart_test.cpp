/*
 * Tests the autostart plugin, which writes, reads and removes a desktop entry under the given XDG
 * config folder so that the program starts with --hidden. The tests read the entry back as text
 * and check how the Exec line quotes and escapes the program path. They check that paths the entry
 * cannot express are refused, and that an entry the desktop switched off counts as disabled.
 * GLib's gio then launches an entry to show the exact path comes back, and autostart_dispatch
 * drives the operations by name.
 */
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/plugins/autostart/autostart.h"
#include "support/temp_folder.h"
#include "utils/files/files.h"

namespace lumecta::plugins {
namespace {

using test::TempFolder;
using ::testing::HasSubstr;

// Returns the value of the Exec line, or empty text when there is none. Searching for \nExec=
// skips keys such as TryExec, and when no newline follows, end is npos and substr takes the rest.
std::string exec_line_of(const std::string& entry) {
    const auto start = entry.find("\nExec=");
    if (start == std::string::npos)
        return {};
    const auto end = entry.find('\n', start + 1);
    return entry.substr(start + 6, end - start - 6);
}

TEST(Autostart, EnableWritesAnEntryThatStartsHidden) {
    TempFolder xdg;
    Autostart autostart(xdg.path(), "/opt/lumecta/bin/lumecta");
    EXPECT_FALSE(autostart.is_enabled());
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.entry_path(), xdg / "autostart" / "com.orvex.lumectawin.desktop");
    const auto entry = *platform::read_text_file(autostart.entry_path());
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
    EXPECT_THAT(entry, HasSubstr("\nType=Application\n"));
    EXPECT_EQ(exec_line_of(entry), "\"/opt/lumecta/bin/lumecta\" --hidden");
    // Desktops skip an entry whose program is gone, so removing the package leaves no
    // entry that fails at every log-on.
    EXPECT_THAT(entry, HasSubstr("\nTryExec=/opt/lumecta/bin/lumecta\n"));
    EXPECT_TRUE(autostart.is_enabled());

    // Enabling again over an existing entry succeeds and keeps it enabled.
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(autostart.is_enabled());
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(autostart.is_enabled());
    EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
    EXPECT_TRUE(autostart.disable()) << "disabling twice is fine";
}

TEST(Autostart, ExecLineQuotesAndEscapesThePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/lumecta", R"("/usr/bin/lumecta" --hidden)"},
        {"/home/a b/lumecta", R"("/home/a b/lumecta" --hidden)"},
        {"/x/say \"hi\"", R"("/x/say \\"hi\\"" --hidden)"},
        {"/x/$HOME/`id`", R"("/x/\\$HOME/\\`id\\`" --hidden)"},
        {"/x/back\\slash", R"("/x/back\\\\slash" --hidden)"},
        {"/x/100%/app", R"("/x/100%%/app" --hidden)"},
    };
    for (const auto& [path, expected] : cases) {
        auto line = autostart_exec_line(path);
        ASSERT_TRUE(line) << path;
        EXPECT_EQ(*line, expected) << path;
    }
}

TEST(Autostart, RefusesPathsThatCannotBeWrittenIntoAnEntry) {
    // Empty and relative paths, and paths with a newline or tab, are refused, and no entry is left
    // behind.
    for (const char* path : {"", "lumecta", "bin/lumecta", "/x/new\nline", "/x/tab\there"}) {
        TempFolder xdg;
        Autostart autostart(xdg.path(), path);
        EXPECT_FALSE(autostart.enable()) << path;
        EXPECT_FALSE(std::filesystem::exists(autostart.entry_path())) << path;
    }
}

TEST(Autostart, EntrySwitchedOffByTheDesktopCountsAsDisabled) {
    for (const char* switch_off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        TempFolder xdg;
        Autostart autostart(xdg.path(), "/usr/bin/lumecta");
        // An entry switched off by Hidden=true or the GNOME enabled key reads as disabled, even
        // with a CRLF line ending. enable then replaces it with an entry that reads as enabled.
        ASSERT_TRUE(platform::write_text_file(autostart.entry_path(), "[Desktop Entry]\nType=Application\n" +
                                                                       std::string(switch_off) + "\r\n"));
        EXPECT_FALSE(autostart.is_enabled()) << switch_off;
        ASSERT_TRUE(autostart.enable());
        EXPECT_TRUE(autostart.is_enabled());
    }
}

// GLib's own desktop-entry reader launches the entry: the program must receive
// its real path back, blanks, quotes, dollars, back quotes and backslashes
// included, and the single argument --hidden.
TEST(Autostart, GlibLaunchesTheEntryWithTheExactPathAndHidden) {
    if (std::system("command -v gio >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    TempFolder root;
    // The folder name holds every character the Exec escaping has to handle.
    const auto folder = root / "odd \"dir\" $HOME `x` back\\slash";
    std::filesystem::create_directories(folder);
    const auto program = folder / "lumecta";
    const auto report = root / "argv.txt";
    {
        std::ofstream script(program);
        // The script writes $0 and then each argument, one per line, into the report file.
        script << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << report.string() << "'\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    Autostart autostart(root / "xdg", program.string());
    ASSERT_TRUE(autostart.enable());
    // gio runs with its home and XDG folders inside the temporary folder too.
    const std::string home = (root / "home").string();
    const std::string command = "env HOME='" + home + "' XDG_CONFIG_HOME='" + home + "/.config' XDG_DATA_HOME='" +
                                home + "/.local/share' XDG_CACHE_HOME='" + home + "/.cache' gio launch '" +
                                autostart.entry_path().string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Polls up to 100 times at 20 ms for the report, then waits 50 ms more so the script has
    // finished writing it.
    for (int i = 0; i < 100 && !std::filesystem::exists(report); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto text = platform::read_text_file(report);
    ASSERT_TRUE(text) << "the launched program never ran";
    // $0 must be the exact path, and --hidden the only argument.
    EXPECT_EQ(*text, program.string() + "\n--hidden\n");

    // GLib reads TryExec back as the program's exact path.
    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(keys, autostart.entry_path().c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* try_exec = g_key_file_get_string(keys, "Desktop Entry", "TryExec", nullptr);
    EXPECT_STREQ(try_exec, program.c_str());
    g_free(try_exec);
    g_key_file_free(keys);
}

TEST(AutostartDispatch, RunsTheThreeOperations) {
    TempFolder xdg;
    Autostart autostart(xdg.path(), "/usr/bin/lumecta");
    // is_enabled answers a boolean and enable and disable answer null. An unknown name is an error
    // that quotes it.
    EXPECT_EQ(*autostart_dispatch(autostart, "is_enabled"), false);
    EXPECT_EQ(*autostart_dispatch(autostart, "enable"), nullptr);
    EXPECT_EQ(*autostart_dispatch(autostart, "is_enabled"), true);
    EXPECT_EQ(*autostart_dispatch(autostart, "disable"), nullptr);
    EXPECT_EQ(*autostart_dispatch(autostart, "is_enabled"), false);
    auto unknown = autostart_dispatch(autostart, "toggle");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown autostart operation \"toggle\"");
}

TEST(AutostartDispatch, EnableFailureAnswersTheReason) {
    TempFolder xdg;
    // A file where the autostart folder belongs makes enable fail, and the reason reaches the
    // caller.
    ASSERT_TRUE(platform::write_text_file(xdg / "autostart", "a file where the folder belongs"));
    Autostart autostart(xdg.path(), "/usr/bin/lumecta");
    auto reply = autostart_dispatch(autostart, "enable");
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error(), HasSubstr("autostart"));
}

}  // namespace
}  // namespace lumecta::plugins
