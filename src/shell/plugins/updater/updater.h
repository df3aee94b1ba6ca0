#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/plugins/updater/manifest.h"

namespace lumecta::plugins::updater {

struct UpdaterConfig {
    // Where the manifest is read (a deployment value).
    std::string endpoint;
    // The verification key (a deployment value): Base64 of a minisign public key file.
    std::string public_key;
    std::string current_version;
    // The running program's file, which an update replaces.
    std::filesystem::path executable;
    // The manifest's name for this platform.
    std::string platform_key = "linux-x86_64";
    std::uint64_t max_manifest_bytes = 1024 * 1024;
    // Far above any real package, far below a download that would fill the disk.
    std::uint64_t max_package_bytes = 512ULL * 1024 * 1024;
    long timeout_seconds = 300;
};

// Looks for updates and installs them. The check reads the manifest and keeps the
// package it names when its version is newer than this program's and the package's
// signed comment vouches for that version, this platform and the named file; the
// install downloads that package beside the program, checks its signature and only
// then renames it over the program. Both block: call them on a worker.
class Updater {
public:
    explicit Updater(UpdaterConfig config) : m_config(std::move(config)) {}

    // {version, notes, date} of a newer version, or null when there is none.
    Result<nlohmann::json> check();
    Status install();

    // Ends a download in progress within a second, with an error, and refuses
    // later ones: the program is closing and must not wait on a slow server.
    void cancel() { m_cancelled = true; }

    // The program is to start again once its event loop has ended.
    void request_restart() { m_restart = true; }
    bool restart_requested() const { return m_restart; }
    const UpdaterConfig& config() const { return m_config; }

private:
    // Removes what killed downloads left beside the program.
    void remove_stale_downloads() const;

    UpdaterConfig m_config;
    std::mutex m_mutex;
    // The package the last check found, with the version the manifest announced.
    struct Found {
        UpdatePackage package;
        std::string version;
    };
    std::optional<Found> m_found;
    std::atomic<bool> m_restart{false};
    std::atomic<bool> m_cancelled{false};
};

// The deployment's endpoint and key with this build's version, for the program at `executable`.
UpdaterConfig deployment_updater_config(const std::filesystem::path& executable);

// `plugin:updater|check` and `plugin:updater|install`.
Result<nlohmann::json> updater_dispatch(Updater& updater, const std::string& op);

}  // namespace lumecta::plugins::updater
