#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

// The update manifest the endpoint serves:
//   {"version": "0.4.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64>"}}}
namespace lumecta::plugins::updater {

struct UpdatePackage {
    std::string url;
    std::string signature;
    // The last part of the address's path, decoded: the name the package's
    // signature must give for its file.
    std::string file;
};

struct UpdateManifest {
    std::string version;
    std::string notes;
    std::string pub_date;
    nlohmann::json platforms;
};

// Reads a manifest: a JSON object with a semantic `version`.
Result<UpdateManifest> parse_manifest(std::string_view text);

// The package of `platform_key` ("linux-x86_64") with a checked address that
// names a file.
Result<UpdatePackage> package_of(const UpdateManifest& manifest, std::string_view platform_key);

// Updates come only over https, or over plain http from this machine (a local
// update server); every other address is refused before anything is fetched.
Status check_update_address(std::string_view url);

struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::string prerelease;
};

// "1.2.3", with an optional leading "v", pre-release ("-rc.1") and build ("+abc").
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` is older than, the same as or newer than `b`
// (build metadata is ignored, a pre-release is older than its release).
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace lumecta::plugins::updater
