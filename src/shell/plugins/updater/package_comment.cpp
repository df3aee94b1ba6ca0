/*
 * Builds and reads the signed comment of an update package. package_comment checks that each fact
 * fits in one field and writes tab-separated timestamp, file, version and platform fields.
 * parse_package_comment splits such a text back into version, platform and file. Both reject a
 * version that does not parse as a semantic version. The parser also rejects a fact named twice,
 * empty or absent, and skips fields it does not know.
 */
#include "shell/plugins/updater/package_comment.h"

#include <optional>

#include "shell/plugins/updater/manifest.h"

namespace lumecta::plugins::updater {
namespace {

constexpr std::string_view kVersion = "version";
constexpr std::string_view kPlatform = "platform";
constexpr std::string_view kFile = "file";

// A tab inside a value would start a new field when the comment is parsed, and an empty value
// would be rejected there as empty.
bool fits_in_comment(std::string_view value) {
    return !value.empty() && value.find_first_of("\t\r\n") == std::string_view::npos;
}

}  // namespace

Result<std::string> package_comment(const PackageFacts& facts, std::int64_t timestamp) {
    // The facts are checked in the order version, platform, file, so the error names the first
    // unusable one. The values are reached through pointers rather than copied.
    for (auto [name, value] : {std::pair{kVersion, &facts.version}, {kPlatform, &facts.platform}, {kFile, &facts.file}})
        if (!fits_in_comment(*value))
            return make_error("the package's " + std::string(name) +
                              " must be a non-empty text without tabs or line breaks");
    if (!parse_semver(facts.version))
        return make_error("the package's version is not a semantic version: " + facts.version);
    // The field order here does not matter to parse_package_comment, which accepts the fields in
    // any order.
    return "timestamp:" + std::to_string(timestamp) + "\tfile:" + facts.file + "\tversion:" + facts.version +
           "\tplatform:" + facts.platform;
}

Result<PackageFacts> parse_package_comment(std::string_view comment) {
    std::optional<std::string> version;
    std::optional<std::string> platform;
    std::optional<std::string> file;
    const auto malformed = [](const std::string& why) {
        return make_error("the update package's signed comment is malformed: " + why);
    };
    // Each step cuts one tab-separated field off the front. A field without a colon, or with an
    // unknown name such as timestamp, is skipped.
    while (!comment.empty()) {
        auto tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        comment = tab == std::string_view::npos ? std::string_view() : comment.substr(tab + 1);
        auto colon = field.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = field.substr(0, colon);
        std::string_view value = field.substr(colon + 1);
        // Null for any name other than the three facts, which sends the field to the skip below.
        std::optional<std::string>* slot = name == kVersion ? &version
                                           : name == kPlatform ? &platform
                                           : name == kFile    ? &file
                                                              : nullptr;
        if (!slot)
            continue;
        if (*slot)
            return malformed("it names its " + std::string(name) + " twice");
        if (value.empty())
            return malformed("its " + std::string(name) + " is empty");
        slot->emplace(value);
    }
    // minisign's own comment names the file alone: such a package says nothing of
    // what it is.
    if (!version && !platform)
        return make_error("the update package's signature does not say which version, platform and file it is for");
    // Reached only when version or platform is present, so a missing fact here is reported as
    // malformed. For example, "file:x\tversion:1.0.0" fails for its platform.
    for (auto [name, slot] : {std::pair{kVersion, &version}, {kPlatform, &platform}, {kFile, &file}})
        if (!*slot)
            return malformed("it does not name its " + std::string(name));
    if (!parse_semver(*version))
        return malformed("its version is not a semantic version: " + *version);
    return PackageFacts{*version, *platform, *file};
}

}  // namespace lumecta::plugins::updater
