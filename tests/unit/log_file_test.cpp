#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/plugins/log/log_file.h"
#include "support/temp_folder.h"
#include "utils/files/files.h"

namespace lumecta::plugins {
namespace {

using nlohmann::json;
using test::TempFolder;

// 2026-03-04 05:06:07 UTC.
std::chrono::system_clock::time_point fixed_time() {
    using namespace std::chrono;
    return sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(*platform::read_text_file(file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(LogFile, LineStartsWithDateAndTimeInBrackets) {
    TempFolder config;
    LogFile log(config / "logs", kMaxLogFileBytes, fixed_time);
    auto line = log.write(3, "app::utils::capture", "capture started");
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "[2026-03-04][05:06:07][INFO][app::utils::capture] capture started");
    EXPECT_EQ(*platform::read_text_file(config / "logs" / "lumecta.log"), *line + "\n");
}

TEST(LogFile, KeepsInfoAndAboveAndDropsDebugAndTrace) {
    TempFolder config;
    LogFile log(config / "logs", kMaxLogFileBytes, fixed_time);
    const std::pair<int, const char*> cases[] = {{1, nullptr}, {2, nullptr}, {3, "INFO"}, {4, "WARN"}, {5, "ERROR"}};
    for (const auto& [level, name] : cases) {
        auto line = log.write(level, "t", "m");
        if (name)
            EXPECT_THAT(line.value_or(""), ::testing::HasSubstr(std::string("[") + name + "]"));
        else
            EXPECT_EQ(line, std::nullopt) << level;
    }
    EXPECT_EQ(lines_of(log.file()).size(), 3u);
}

TEST(LogFile, AMessageCannotForgeARecordOrControlTheTerminal) {
    TempFolder config;
    LogFile log(config / "logs", kMaxLogFileBytes, fixed_time);
    auto line = log.write(3, "webview", "first\r\n[2026-01-01][00:00:00][ERROR][app] forged\x1b[2J\x07");
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              "[2026-03-04][05:06:07][INFO][webview] first\n  [2026-01-01][00:00:00][ERROR][app] forged\\u001b[2J\\u0007");
    for (const auto& text : lines_of(log.file()))
        EXPECT_TRUE(text.starts_with("[2026-03-04]") || text.starts_with("  ")) << text;
}

TEST(LogFile, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    TempFolder config;
    LogFile log(config / "logs", kMaxLogFileBytes, fixed_time);
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xc3\xa9 \xe6\x96\x87 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x96\x87 \xf0\x9f\x98\x80"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"stray \x80", "stray \xef\xbf\xbd"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"cut \xe6\x96", "cut \xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& [message, expected] : cases) {
        auto line = log.write(3, "t", message);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, "[2026-03-04][05:06:07][INFO][t] " + expected);
        EXPECT_NO_THROW((void)json(*line).dump());
    }
}

TEST(LogFile, RotationKeepsOneFileUnderTheLimit) {
    TempFolder config;
    LogFile log(config / "logs", kMaxLogFileBytes, fixed_time);
    const std::string message(100, 'x');
    std::uintmax_t largest = 0;
    bool started_afresh = false;
    std::uintmax_t previous = 0;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(log.write(4, "t", message + std::to_string(i)));
        const auto size = std::filesystem::file_size(log.file());
        largest = std::max(largest, size);
        started_afresh = started_afresh || size < previous;
        previous = size;
    }
    EXPECT_LE(largest, kMaxLogFileBytes);
    EXPECT_GT(largest, kMaxLogFileBytes - 200);
    EXPECT_TRUE(started_afresh);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config / "logs"), std::filesystem::directory_iterator()),
              1);
    // The newest record is always in the file.
    EXPECT_THAT(lines_of(log.file()).back(), ::testing::EndsWith("x999"));
}

TEST(LogFile, AnExistingFileCountsTowardsTheLimit) {
    TempFolder config;
    ASSERT_TRUE(platform::write_text_file(config / "logs" / "lumecta.log", std::string(39990, 'o') + "\n"));
    LogFile log(config / "logs", kMaxLogFileBytes, fixed_time);
    ASSERT_TRUE(log.write(3, "t", "after restart"));
    EXPECT_EQ(lines_of(log.file()).size(), 1u);
}

TEST(LogFile, AnOversizedRecordIsCutAtACharacterBoundary) {
    TempFolder config;
    LogFile log(config / "logs", 1000, fixed_time);
    std::string message;
    while (message.size() < 3000)
        message += "\xe6\x96\x87";  // one three-byte character
    auto line = log.write(5, "t", message);
    ASSERT_TRUE(line);
    EXPECT_LE(line->size() + 1, 1000u);
    EXPECT_NO_THROW((void)json(*line).dump());
    EXPECT_LE(std::filesystem::file_size(log.file()), 1000u);
}

TEST(LogFile, ConcurrentWritersNeverInterleaveWithinALine) {
    TempFolder config;
    LogFile log(config / "logs", 10'000'000, fixed_time);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 500; ++i)
                log.write(3, "thread" + std::to_string(t), std::string(50, static_cast<char>('a' + t)));
        });
    for (auto& writer : writers)
        writer.join();
    const std::regex whole(R"(\[2026-03-04\]\[05:06:07\]\[INFO\]\[thread([0-3])\] ([a-d])\2{49})");
    const auto lines = lines_of(log.file());
    ASSERT_EQ(lines.size(), 2000u);
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        EXPECT_EQ(match[1].str()[0] - '0', match[2].str()[0] - 'a');
    }
}

TEST(LogFile, ListenerHearsEveryWrittenLine) {
    TempFolder config;
    LogFile log(config / "logs", kMaxLogFileBytes, fixed_time);
    std::vector<std::pair<int, std::string>> heard;
    log.set_line_listener([&](int level, const std::string& line) { heard.emplace_back(level, line); });
    log.write(2, "t", "dropped");
    auto line = log.write(4, "t", "kept");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], std::make_pair(4, *line));
}

TEST(LogFile, UnwritableFolderDropsTheRecordWithoutFailing) {
    TempFolder config;
    ASSERT_TRUE(platform::write_text_file(config / "logs", "a file, not a folder"));
    LogFile log(config / "logs", kMaxLogFileBytes, fixed_time);
    EXPECT_EQ(log.write(5, "t", "lost"), std::nullopt);
}

TEST(LogDispatch, WritesViewRecordsAndAnswersTheEventPayload) {
    TempFolder config;
    LogFile log(config / "logs", kMaxLogFileBytes, fixed_time);
    auto reply = log_dispatch(log, json{{"level", 5}, {"message", "boom []"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, json({{"level", 5}, {"message", "[2026-03-04][05:06:07][ERROR][webview] boom []"}}));

    reply = log_dispatch(log, json{{"level", 4}, {"message", "m"}, {"location", "views/src/quick.ts:12"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("message"), "[2026-03-04][05:06:07][WARN][webview:views/src/quick.ts:12] m");

    reply = log_dispatch(log, json{{"level", 1}, {"message", "trace"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, nullptr);
    EXPECT_EQ(lines_of(log.file()).size(), 2u);
}

TEST(LogDispatch, RefusesBadArguments) {
    TempFolder config;
    LogFile log(config / "logs", kMaxLogFileBytes, fixed_time);
    const std::pair<json, const char*> cases[] = {
        {json::array(), "log: the arguments must be a JSON object"},
        {json{{"message", "m"}}, "log: argument \"level\" must be an integer from 1 to 5"},
        {json{{"level", 0}, {"message", "m"}}, "log: argument \"level\" must be an integer from 1 to 5"},
        {json{{"level", 6}, {"message", "m"}}, "log: argument \"level\" must be an integer from 1 to 5"},
        {json{{"level", "3"}, {"message", "m"}}, "log: argument \"level\" must be an integer from 1 to 5"},
        {json{{"level", 3.5}, {"message", "m"}}, "log: argument \"level\" must be an integer from 1 to 5"},
        {json{{"level", 3}}, "log: argument \"message\" must be a string"},
        {json{{"level", 3}, {"message", 42}}, "log: argument \"message\" must be a string"},
    };
    for (const auto& [args, error] : cases) {
        auto reply = log_dispatch(log, args);
        ASSERT_FALSE(reply) << args.dump();
        EXPECT_EQ(reply.error(), error);
    }
    EXPECT_FALSE(std::filesystem::exists(log.file()));
}

}  // namespace
}  // namespace lumecta::plugins
