#include "shell/plugins/log/log_file.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "common/utf8.h"

namespace lumecta::plugins {
namespace {

int clamp_level(int level) { return std::clamp(level, 1, 5); }

// Renders a time point as [YYYY-MM-DD][HH:MM:SS] in UTC, using only the civil
// calendar of <chrono> so that no time-zone facility is needed.
std::string timestamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto day_point = floor<days>(now);
    const year_month_day date{day_point};
    const hh_mm_ss time{floor<seconds>(now - day_point)};
    char text[32];
    std::snprintf(text, sizeof text, "[%04d-%02u-%02u][%02d:%02d:%02d]", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// Line breaks continue the record on an indented line; other control characters
// (which could also move a terminal's cursor) are written as visible escapes, and
// bytes that are not UTF-8 as U+FFFD, so every line is valid text for the views.
void append_escaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (const auto length = utf8_sequence_length(text, i)) {
                out.append(text.substr(i, length));
                i += length - 1;
            } else {
                out += "\xEF\xBF\xBD";
            }
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c == '\n' || c == '\r') {
            out += "\n  ";
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
void cut_at_character(std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

}  // namespace

std::string_view log_level_name(int level) {
    switch (clamp_level(level)) {
    case 1:
        return "TRACE";
    case 2:
        return "DEBUG";
    case 3:
        return "INFO";
    case 4:
        return "WARN";
    default:
        return "ERROR";
    }
}

LogFile::LogFile(std::filesystem::path folder, std::uintmax_t max_bytes, Clock clock)
    : m_folder(std::move(folder)),
      m_file(m_folder / kLogFileName),
      m_max_bytes(std::max<std::uintmax_t>(max_bytes, 64)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

void LogFile::set_line_listener(LineListener listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

std::string LogFile::format_line(int level, std::string_view target, std::string_view message) const {
    std::string line = timestamp(m_clock());
    line += '[';
    line += log_level_name(level);
    line += "][";
    append_escaped(line, target);
    line += "] ";
    append_escaped(line, message);
    return line;
}

bool LogFile::ensure_open() {
    if (m_out.is_open())
        return true;
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    m_out.open(m_file, std::ios::binary | std::ios::app);
    if (!m_out)
        return false;
    const auto size = std::filesystem::file_size(m_file, ec);
    m_size = ec ? 0 : size;
    return true;
}

std::optional<std::string> LogFile::write(int level, std::string_view target, std::string_view message) {
    level = clamp_level(level);
    if (level < static_cast<int>(LogLevel::Info))
        return std::nullopt;

    std::string line = format_line(level, target, message);
    cut_at_character(line, static_cast<std::size_t>(m_max_bytes - 1));

    LineListener listener;
    {
        std::lock_guard lock(m_mutex);
        if (!ensure_open())
            return std::nullopt;
        if (m_size + line.size() + 1 > m_max_bytes) {
            // Keep-one rotation: the full file goes and a new one starts.
            m_out.close();
            std::error_code ec;
            std::filesystem::remove(m_file, ec);
            m_out.clear();
            m_out.open(m_file, std::ios::binary | std::ios::trunc);
            m_size = 0;
            if (!m_out)
                return std::nullopt;
        }
        m_out << line << '\n';
        m_out.flush();
        if (!m_out) {
            // Reopen on the next write: the folder may have been removed under us.
            m_out.close();
            m_out.clear();
            return std::nullopt;
        }
        m_size += line.size() + 1;
        listener = m_listener;
    }
    if (listener)
        listener(level, line);
    return line;
}

Result<nlohmann::json> log_dispatch(LogFile& log, const nlohmann::json& args) {
    if (!args.is_object())
        return make_error("log: the arguments must be a JSON object");
    const auto level = args.find("level");
    if (level == args.end() || !level->is_number_integer())
        return make_error("log: argument \"level\" must be an integer from 1 to 5");
    const auto level_value = level->get<long long>();
    if (level_value < 1 || level_value > 5)
        return make_error("log: argument \"level\" must be an integer from 1 to 5");
    const auto message = args.find("message");
    if (message == args.end() || !message->is_string())
        return make_error("log: argument \"message\" must be a string");

    // Records from the views carry the target "webview", followed by the calling
    // code's location when the view sends one.
    std::string target = "webview";
    const std::string location = args.value("location", nlohmann::json()).is_string()
                                     ? args.at("location").get<std::string>()
                                     : std::string();
    if (!location.empty())
        target += ":" + location;

    const std::string text = message->get<std::string>();
    auto line = log.write(static_cast<int>(level_value), target, text);
    if (!line)
        return nlohmann::json(nullptr);
    return nlohmann::json{{"level", level_value}, {"message", *line}};
}

}  // namespace lumecta::plugins
