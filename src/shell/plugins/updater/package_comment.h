#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

// What an update package's signature vouches for besides its bytes: the version it
// is, the platform it is for and the name of its file. They travel in the
// signature's trusted comment, which the signature covers, as tab-separated
// "name:value" fields:
//
//   timestamp:1765790000<TAB>file:lumecta-0.4.0<TAB>version:0.4.0<TAB>platform:linux-x86_64
//
// The manifest that names the package is not signed; without these facts a
// manifest could announce any version and point at any genuinely signed package,
// an old release among them.
namespace lumecta::plugins::updater {

struct PackageFacts {
    std::string version;
    std::string platform;
    std::string file;
};

// The trusted comment for a package; `timestamp` is the signing time in seconds.
// Fails when a value is empty or holds a tab or a line break, which the comment
// cannot carry.
Result<std::string> package_comment(const PackageFacts& facts, std::int64_t timestamp);

// Reads the facts from a trusted comment: `version` (a semantic version),
// `platform` and `file` must each appear exactly once with a value; other fields
// are ignored.
Result<PackageFacts> parse_package_comment(std::string_view comment);

}  // namespace lumecta::plugins::updater
