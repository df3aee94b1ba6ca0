#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumecta::plugins {

// Log levels as the views number them.
enum class LogLevel : int { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

inline constexpr std::uintmax_t kMaxLogFileBytes = 40000;
inline constexpr const char* kLogFolderName = "logs";
inline constexpr const char* kLogFileName = "lumecta.log";

// The system log: one file in the folder `logs` of the configuration folder.
// Records below Info are dropped. Each line reads
//   [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
// with the time in UTC. A message's line breaks become a line break followed by
// two spaces, and other control characters are written as \u escapes, so that no
// message can forge a record of its own. When a line would take the file past its
// limit, the file is removed and started afresh (one file is kept, never more);
// a single line longer than the limit is cut at a character boundary.
// Writes from several threads are serialised by one lock.
class LogFile {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Receives the level and the line (without its line break) of every record written.
    using LineListener = std::function<void(int level, const std::string& line)>;

    // `folder` is the log folder itself (the configuration folder joined with "logs");
    // it is created on the first write.
    explicit LogFile(std::filesystem::path folder, std::uintmax_t max_bytes = kMaxLogFileBytes,
                     Clock clock = {});
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const std::filesystem::path& file() const { return m_file; }

    // Called after each written record, outside the log's lock. Set it once at
    // start, before other threads write.
    void set_line_listener(LineListener listener);

    // Writes one record and answers the written line, or nullopt when the level is
    // below Info or the file cannot be written. Levels outside 1 to 5 are clamped.
    std::optional<std::string> write(int level, std::string_view target, std::string_view message);

private:
    std::string format_line(int level, std::string_view target, std::string_view message) const;
    bool ensure_open();

    const std::filesystem::path m_folder;
    const std::filesystem::path m_file;
    const std::uintmax_t m_max_bytes;
    const Clock m_clock;
    LineListener m_listener;

    std::mutex m_mutex;
    std::ofstream m_out;
    std::uintmax_t m_size = 0;
};

// `plugin:log|log` with {level: 1..5, message: string, location?: string}. Answers
// null when the record was dropped (below Info), else {level, message} with the
// written line, which is the payload of the `log://line` event.
Result<nlohmann::json> log_dispatch(LogFile& log, const nlohmann::json& args);

// The name of a level as it appears in the file ("INFO").
std::string_view log_level_name(int level);

}  // namespace lumecta::plugins
