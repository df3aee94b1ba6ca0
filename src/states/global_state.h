#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lumecta {

// The small string map through which native parts coordinate: whether a capture
// runs, whether the tray animates, which capture mode to use. Every access takes
// the lock for one map operation only, so it can be used from any thread.
class GlobalState {
public:
    // Created with exactly the three entries every other part relies on.
    GlobalState();

    std::optional<std::string> read(const std::string& key) const;
    void insert(const std::string& key, std::string value);

    // One locked step: sets `key` to "true" and answers true only when it was
    // "false" before. Capture uses it so that two captures never start together.
    bool test_and_set(const std::string& key);

    // One locked step: sets `key` to "true" only when it is exactly "false" now,
    // and answers whether it did. A capture starts only from exactly "false", so
    // any other text left there (by `g_insert`, say) blocks it, as a running one does.
    bool set_true_if_false(const std::string& key);

    std::string capture_mode() const;
    void set_capture_mode(std::string mode);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_map;
};

}  // namespace lumecta
