#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumecta::plugins {

inline constexpr const char* kWindowStateFileName = ".window-state";

struct WindowGeometry {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool maximized = false;
    bool decorated = true;
    bool fullscreen = false;
    // Stored when the states are saved, but never restored: a window's
    // visibility at start is decided by the start-up, not by the last session.
    bool visible = false;

    bool operator==(const WindowGeometry&) const = default;
};

// The remembered window states: the file `.window-state` in the configuration
// folder, one JSON object keyed by window label. Windows labelled `settings`,
// `login` and `permissions` are never stored nor restored.
class WindowStateFile {
public:
    explicit WindowStateFile(const std::filesystem::path& config_dir);

    const std::filesystem::path& file() const { return m_file; }

    static bool is_excluded(std::string_view label);

    // Every usable entry of the file; a missing or damaged file gives none, and an
    // entry without a positive width and height is skipped.
    std::map<std::string, WindowGeometry> load() const;

    // The state to apply when the window `label` is created: size, position,
    // maximized, decorations and full-screen (the caller leaves visibility alone).
    std::optional<WindowGeometry> restore(std::string_view label) const;

    // Records the given windows (excluded labels are left out), keeping the entries
    // of windows not given, and writes the file atomically.
    Status save(const std::map<std::string, WindowGeometry>& windows) const;

private:
    std::filesystem::path m_file;
};

}  // namespace lumecta::plugins
