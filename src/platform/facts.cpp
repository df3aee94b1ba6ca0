/*
 * Turns two system texts into facts: an os-release text into a key-to-value map, and a
 * /proc/cpuinfo text into a count of physical cores. Both walk the text one line at a time, with
 * trim_view stripping spaces, tabs and line breaks. parse_os_release skips comments, blank lines
 * and lines without a key, and a repeated key keeps its last value. count_physical_cores reads
 * blank-line-separated processor blocks and prefers distinct (physical id, core id) pairs to the
 * "cpu cores" figure.
 */
#include "platform/facts.h"

#include <set>
#include <utility>

namespace lumecta::platform {
namespace {

// The result views the same text; an all-blank text gives an empty view.
std::string_view trim_view(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Undoes the shell-like quoting os-release allows: one pair of matching quotes
// around the value, and inside double quotes a backslash before $ " \ or `.
std::string unquote_os_release_value(std::string_view value) {
    // A lone quote character, or quotes that do not match, is returned as written, quotes
    // included.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        value = value.substr(1, value.size() - 2);
        if (quote == '\'')
            return std::string(value);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Example: "a\"b" becomes a"b, while a backslash before any other character, as in \n,
            // is kept.
            if (value[i] == '\\' && i + 1 < value.size() &&
                std::string_view("$\"\\`").find(value[i + 1]) != std::string_view::npos) {
                ++i;
            }
            out.push_back(value[i]);
        }
        return out;
    }
    return std::string(value);
}

std::optional<unsigned> parse_unsigned(std::string_view text) {
    text = trim_view(text);
    // Nine digits at most keeps the value below 10^9, so it cannot overflow; "1234567890" is
    // refused.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}  // namespace

std::map<std::string, std::string> parse_os_release(std::string_view text) {
    std::map<std::string, std::string> result;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = trim_view(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        std::string key(trim_view(line.substr(0, equals)));
        // Only the first '=' splits the line, so A=b=c gives key A and value b=c.
        result[std::move(key)] = unquote_os_release_value(trim_view(line.substr(equals + 1)));
    }
    return result;
}

std::optional<unsigned> count_physical_cores(std::string_view cpuinfo) {
    // Each processor block lists its package ("physical id") and its core within
    // that package ("core id"); hyper-threads repeat the same pair.
    std::set<std::pair<unsigned, unsigned>> cores;
    std::set<unsigned> packages;
    std::optional<unsigned> cores_per_package;
    std::optional<unsigned> physical_id;
    std::optional<unsigned> core_id;
    // A block with a physical id but no core id still counts its package for the fallback, and
    // both ids are cleared so they cannot carry into the next block.
    auto finish_block = [&] {
        if (physical_id && core_id)
            cores.emplace(*physical_id, *core_id);
        if (physical_id)
            packages.insert(*physical_id);
        physical_id.reset();
        core_id.reset();
    };
    while (true) {
        const auto end = cpuinfo.find('\n');
        std::string_view line = cpuinfo.substr(0, end);
        // A blank line closes a block; it has no colon, so nothing else is read from it.
        if (trim_view(line).empty())
            finish_block();
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            const auto key = trim_view(line.substr(0, colon));
            const auto value = line.substr(colon + 1);
            if (key == "physical id")
                physical_id = parse_unsigned(value);
            else if (key == "core id")
                core_id = parse_unsigned(value);
            else if (key == "cpu cores" && !cores_per_package)
                cores_per_package = parse_unsigned(value);
        }
        // A last line without a line feed is still read, and the finish_block after the loop
        // closes the last block.
        if (end == std::string_view::npos)
            break;
        cpuinfo = cpuinfo.substr(end + 1);
    }
    finish_block();
    if (!cores.empty())
        return static_cast<unsigned>(cores.size());
    if (cores_per_package && *cores_per_package > 0)
        return *cores_per_package * static_cast<unsigned>(packages.empty() ? 1 : packages.size());
    return std::nullopt;
}

}  // namespace lumecta::platform
