// The capture flow against real programs: each test writes a small shell script
// that stands in for the capture program and lets the real runner start it.
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/dialogs.h"
#include "shell/shell.h"
#include "../support/temp_folder.h"
#include "utils/app/context.h"
#include "utils/capture/capture.h"
#include "utils/files/files.h"

namespace lumecta::capture {
namespace {

using test::TempFolder;
using namespace std::chrono_literals;

// A 1 x 1 PNG, as a capture program prints it.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
// This is kPng behind the data URL header, which is the payload the flow should emit for that
// output.
constexpr const char* kPngUrl =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// Records what the capture flow sends to the windows and the dialogs, in one
// sequence, from whichever thread it comes. Posted tasks run at once.
class Recorder final : public shell::Shell, public shell::Dialogs {
public:
    shell::Window* find_window(const std::string&) override { return nullptr; }
    Result<shell::Window*> build_window(const shell::WindowConfig&) override { return make_error("no windows"); }
    std::vector<std::string> labels() const override { return {}; }
    // Running tasks on the calling thread lets a flow that posts its work to the UI thread be
    // recorded without a loop to pump it.
    void post(std::function<void()> task) override { task(); }
    void quit(int) override {}

    // Each event is recorded as "event -> target data_url". A missing target shows as "*", and a
    // payload without "data_url" adds an empty string.
    void emit(const std::string& event, const shell::Json& payload, std::optional<std::string> target) override {
        add(event + " -> " + target.value_or("*") + " " + payload.value("data_url", std::string()));
    }
    // Error boxes are recorded as "box owner title: text", which is the shape of kBox.
    void show_error(const std::string& owner, const std::string& title, const std::string& text) override {
        add("box " + owner + " " + title + ": " + text);
    }
    void open_file(const std::string&, const std::vector<shell::FileFilter>&,
                   std::function<void(std::optional<std::string>)>) override {}

    // Returns a copy taken under the lock, so tests can compare it while runner threads keep
    // adding entries.
    std::vector<std::string> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    void add(std::string entry) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(std::move(entry));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

// Gives the fallback when the file can't be read, for instance before a program has written it.
std::string text_of(const std::filesystem::path& file, const std::string& missing) {
    auto text = platform::read_text_file(file);
    return text ? *text : missing;
}

// The expected entry for one screenshot event sent to the window "quick".
std::string screenshot(const std::string& data_url) { return "lumecta://screenshot -> quick " + data_url; }
const std::string kBox = "box quick Error: Failed to capture a screenshot";

// Waits (without a time assertion) for a condition that the flow makes true soon;
// a generous deadline only keeps a broken build from hanging the suite.
template <typename Check>
bool eventually(Check check) {
    // Checks every 10 ms for up to 20 s. One last check after the deadline counts a condition that
    // came true during the final sleep.
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        if (check())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return check();
}

// One app with the capture flow wired to a recorder and a program in a fresh folder.
struct Fixture {
    // Members are built in declaration order, so folder exists before plugins and runner take its
    // path. No program file is written here, so until write_program runs, the program is missing,
    // and a_missing_program_is_logged relies on that.
    explicit Fixture(CaptureLimits limits = {})
        : plugins(folder.path(), folder.path(), "lumecta"), runner(folder / "screencapture", limits) {
        // app holds plain pointers to the other members; it is declared last, so it is destroyed
        // first.
        app.shell = &recorder;
        app.dialogs = &recorder;
        app.plugins = &plugins;
        app.capture = &runner;
    }
    // The destructor body runs before any member is destroyed, so the runner shuts down while the
    // recorder and plugins it reaches through app still exist.
    ~Fixture() { runner.shutdown(); }

    void write_program(const std::string& body) const {
        std::filesystem::path path = runner.program();
        std::filesystem::path temporary = path;
        temporary += ".new";
        {
            std::ofstream out(temporary);
            out << "#!/bin/sh\n" << body << "\n";
        }
        // owner_all sets the execute bit; without it the start fails, as in
        // a_program_that_cannot_be_executed_is_logged.
        std::filesystem::permissions(temporary, std::filesystem::perms::owner_all);
        // Replaced in one step, so a starting program never meets a half-written file.
        std::filesystem::rename(temporary, path);
    }

    // running() of 0 means every started program has ended. The result is false only after the 20
    // s deadline.
    bool finished() { return eventually([&] { return runner.running() == 0; }); }
    // "?" marks an absent key, so it can't be mistaken for "false".
    std::string capturing() const { return app.global_state.read("capturing").value_or("?"); }
    std::string log_text() const { return text_of(plugins.log.file(), ""); }
    std::filesystem::path file(const std::string& name) const { return folder / name; }

    TempFolder folder;
    ShellPlugins plugins;
    Recorder recorder;
    CaptureRunner runner;
    AppContext app;
};

// Each output line is trimmed and must be valid Base64 to become an event. A non-zero exit or a
// signal adds kBox after the events. Exit 0 with no picture shows nothing.
TEST(CaptureOutput, each_run_gives_the_events_and_box_its_output_and_exit_call_for) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> seen;
    };
    const std::string png = kPng;
    const Case cases[] = {
        {"trailing carriage return and spaces", "printf '  " + png + " \\r\\n'", {screenshot(kPngUrl)}},
        {"two lines, two events in order",
         "echo " + png + "; echo QUJD",
         {screenshot(kPngUrl), screenshot("data:image/png;base64,QUJD")}},
        {"a line that is not Base64, exit 0", "echo 'not a picture'; exit 0", {}},
        {"Base64 with a bad length or alphabet", "echo QUJ; echo 'QU JD'; echo 'QUJD-'", {}},
        {"blank lines only", "printf '\\n   \\n\\t\\r\\n'", {}},
        {"exit 1 after a valid line: event, then box", "echo " + png + "; exit 1", {screenshot(kPngUrl), kBox}},
        {"ended by a signal", "kill -KILL $$", {kBox}},
        {"exit 0 without a picture", "exit 0", {}},
        {"last line without a line feed", "printf %s " + png, {screenshot(kPngUrl)}},
        {"output that is not UTF-8 is skipped", "printf 'QUJD\\377\\n'; echo QUJD",
         {screenshot("data:image/png;base64,QUJD")}},
        {"Unicode spaces around the line", "printf '\\342\\200\\203QUJD\\302\\240\\n'",
         {screenshot("data:image/png;base64,QUJD")}},
    };
    // A fresh fixture per case keeps the guard and the program of one case from reaching the next.
    // Every case must end with the guard back at "false".
    for (const auto& c : cases) {
        Fixture fixture;
        fixture.write_program(c.program);
        start_capture(fixture.app);
        ASSERT_TRUE(fixture.finished()) << c.name;
        EXPECT_EQ(fixture.recorder.seen(), c.seen) << c.name;
        EXPECT_EQ(fixture.capturing(), "false") << c.name;
    }
}

TEST(CaptureStart, passes_mode_and_the_trimmed_settings_value_as_two_arguments) {
    Fixture fixture;
    // Each argument is bracketed, so "-mode" and "dynamic" show up as two separate arguments
    // rather than one string with a space.
    fixture.write_program("for arg in \"$@\"; do printf '[%s]' \"$arg\"; done > '" + fixture.file("args").string() + "'");
    fixture.app.global_state.set_capture_mode("dynamic");
    start_capture(fixture.app);
    ASSERT_TRUE(fixture.finished());
    EXPECT_EQ(text_of(fixture.file("args"), ""), "[-mode][dynamic]");
}

TEST(CaptureGuard, a_second_request_while_one_runs_starts_nothing) {
    Fixture fixture;
    auto starts = fixture.file("starts").string();
    auto release = fixture.file("release").string();
    // The program appends to "starts" and then blocks until "release" exists, which keeps the
    // first run alive while the second request arrives.
    fixture.write_program("echo started >> '" + starts + "'\nwhile [ ! -e '" + release + "' ]; do sleep 0.02; done");
    start_capture(fixture.app);
    // The guard is "true" by now, so this call starts nothing, and "starts" ends with a single
    // line.
    start_capture(fixture.app);
    EXPECT_EQ(fixture.capturing(), "true");
    EXPECT_EQ(fixture.runner.running(), 1u);
    std::ofstream(release).put('\n');
    ASSERT_TRUE(fixture.finished());
    EXPECT_EQ(text_of(starts, ""), "started\n");
    EXPECT_EQ(fixture.capturing(), "false");
}

TEST(CaptureGuard, starts_only_from_exactly_false) {
    Fixture fixture;
    auto starts = fixture.file("starts").string();
    fixture.write_program("echo started >> '" + starts + "'");
    // The guard compares the exact text: "False" neither starts a program nor gets reset to
    // "false".
    fixture.app.global_state.insert("capturing", "False");
    start_capture(fixture.app);
    EXPECT_EQ(fixture.runner.running(), 0u);
    EXPECT_FALSE(std::filesystem::exists(starts));
    EXPECT_EQ(fixture.capturing(), "False");
}

TEST(CaptureGuard, a_standard_error_line_releases_the_guard_while_the_program_runs) {
    Fixture fixture;
    auto starts = fixture.file("starts").string();
    auto release = fixture.file("release").string();
    // The program writes one line to standard error, then waits for "release", then prints a
    // picture.
    fixture.write_program("echo started >> '" + starts + "'\necho 'a warning' >&2\nwhile [ ! -e '" + release +
                          "' ]; do sleep 0.02; done\necho QUJD");
    start_capture(fixture.app);
    // The warning alone resets the guard, even though the program has not ended.
    ASSERT_TRUE(eventually([&] { return fixture.capturing() == "false"; }));
    EXPECT_EQ(fixture.runner.running(), 1u);
    // Capture is enabled again at once: a second program starts beside the first.
    start_capture(fixture.app);
    EXPECT_EQ(fixture.runner.running(), 2u);
    std::ofstream(release).put('\n');
    ASSERT_TRUE(fixture.finished());
    EXPECT_EQ(text_of(starts, ""), "started\nstarted\n");
    // The output that follows the warning still arrives.
    auto url = std::string("data:image/png;base64,QUJD");
    EXPECT_EQ(fixture.recorder.seen(), (std::vector<std::string>{screenshot(url), screenshot(url)}));
    // The standard error line is logged under the capture module, prefixed with the program's
    // name.
    EXPECT_THAT(fixture.log_text(), testing::HasSubstr("[app::utils::capture] screencapture: a warning"));
}

TEST(CaptureStart, a_missing_program_is_logged_and_the_next_request_tries_again) {
    Fixture fixture;
    // No program has been written yet, so the start fails. The guard returns to "false", nothing
    // is emitted, and the system error text is logged.
    start_capture(fixture.app);
    EXPECT_EQ(fixture.capturing(), "false");
    EXPECT_EQ(fixture.runner.running(), 0u);
    EXPECT_THAT(fixture.log_text(),
                testing::HasSubstr("[ERROR][app::utils::capture] screenshot err: No such file or directory (os error 2)"));
    EXPECT_TRUE(fixture.recorder.seen().empty());

    fixture.write_program(std::string("echo ") + kPng);
    start_capture(fixture.app);
    ASSERT_TRUE(fixture.finished());
    EXPECT_EQ(fixture.recorder.seen(), std::vector<std::string>{screenshot(kPngUrl)});
}

TEST(CaptureStart, a_program_that_cannot_be_executed_is_logged) {
    Fixture fixture;
    fixture.write_program("echo QUJD");
    // Read-only with no execute bit, so starting the program fails with EACCES (os error 13).
    std::filesystem::permissions(fixture.runner.program(), std::filesystem::perms::owner_read);
    start_capture(fixture.app);
    EXPECT_EQ(fixture.capturing(), "false");
    EXPECT_THAT(fixture.log_text(), testing::HasSubstr("screenshot err: Permission denied (os error 13)"));
}

TEST(CaptureBounds, huge_lines_and_endless_pictures_are_cut_off) {
    CaptureLimits limits;
    // A 1 MiB line limit and a cap of three pictures.
    limits.max_line_bytes = 1 << 20;
    limits.max_pictures = 3;
    Fixture fixture(limits);
    // Five megabytes of valid Base64 on one line, then ten small pictures.
    fixture.write_program("head -c 5000000 /dev/zero | tr '\\0' A; echo\n"
                          "i=0; while [ $i -lt 10 ]; do echo QUJD; i=$((i+1)); done");
    start_capture(fixture.app);
    ASSERT_TRUE(fixture.finished());
    auto url = std::string("data:image/png;base64,QUJD");
    // The oversized line brings up the box at once and is dropped. Reading then goes on, but only
    // three of the ten pictures become events.
    EXPECT_EQ(fixture.recorder.seen(), (std::vector<std::string>{kBox, screenshot(url), screenshot(url), screenshot(url)}));
    EXPECT_THAT(fixture.log_text(), testing::HasSubstr("dropped an output line of 5000000 bytes"));
    EXPECT_THAT(fixture.log_text(), testing::HasSubstr("more than 3 pictures"));
    EXPECT_EQ(fixture.capturing(), "false");
}

TEST(CaptureBounds, a_hundred_megabytes_of_output_is_read_through_without_events) {
    Fixture fixture;
    // 100 MB of text that is not Base64, in lines, then one picture.
    fixture.write_program("head -c 100000000 /dev/zero | tr '\\0' '#' | fold -w 1000; echo\necho QUJD");
    start_capture(fixture.app);
    ASSERT_TRUE(fixture.finished());
    EXPECT_EQ(fixture.recorder.seen(), std::vector<std::string>{screenshot("data:image/png;base64,QUJD")});
}

TEST(CaptureBounds, a_program_that_never_ends_is_left_running_and_shutdown_returns) {
    Fixture fixture;
    auto pid_file = fixture.file("pid").string();
    // exec keeps the shell's process id, so the pid file names the sleep that is still running
    // after shutdown.
    fixture.write_program("echo $$ > '" + pid_file + "'\necho QUJD\nexec sleep 1000");
    start_capture(fixture.app);
    // Waits for the event; the guard stays "true" because the program has not exited.
    ASSERT_TRUE(eventually([&] { return fixture.recorder.seen().size() == 1; }));
    EXPECT_EQ(fixture.capturing(), "true");
    // shutdown returns without waiting for the program, and running() drops to 0.
    fixture.runner.shutdown();
    EXPECT_EQ(fixture.runner.running(), 0u);
    // A request after shutdown starts nothing and leaves the guard usable.
    fixture.app.global_state.insert("capturing", "false");
    start_capture(fixture.app);
    EXPECT_EQ(fixture.capturing(), "false");
    // The "0" fallback makes ASSERT_GT fail when the pid file is missing, so kill never gets pid
    // 0.
    auto pid = std::stol(text_of(pid_file, "0"));
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// U+3000, U+00A0 and U+2028 count as blanks like ASCII space, tab, CR and LF. An inner space
// stays, and a multibyte non-blank such as é is left untouched.
TEST(TrimWhiteSpace, removes_ascii_and_unicode_blanks_at_both_ends_only) {
    const std::pair<std::string, std::string> cases[] = {
        {"  QUJD\r", "QUJD"},      {"\tQU JD\n", "QU JD"}, {"", ""}, {" \r\n\t", ""},
        {"\u3000QUJD\u00A0", "QUJD"}, {"QUJD\u2028", "QUJD"}, {"\u00e9", "\u00e9"},
    };
    for (const auto& [line, trimmed] : cases)
        EXPECT_EQ(trim_white_space(line), trimmed) << line;
}

}  // namespace
}  // namespace lumecta::capture
