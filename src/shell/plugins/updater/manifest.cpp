/*
 * Reads the update manifest and picks one platform's package, accepting only addresses that use
 * https or plain http to a loopback host and that name a file. parse_manifest requires a semantic
 * version and leaves `platforms` an object, so package_of can search it directly. package_of then
 * passes the package URL to check_update_address and file_name_of, which both parse it with
 * libcurl's URL API. parse_semver and compare_semver read and order versions.
 */
#include "shell/plugins/updater/manifest.h"

#include <charconv>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace lumecta::plugins::updater {
namespace {

// A missing member and a member that is not a string both read as an empty string, so callers test
// emptiness to find a missing url, signature or version.
std::string string_member(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Empty parts are kept: "a..b" gives "a", "", "b", and an empty text gives one empty part, so part
// counts stay exact.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

bool is_loopback_host(std::string host) {
    // An IPv6 host given in brackets, such as "[::1]", is compared without them.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "::1")
        return true;
    // 127.0.0.0/8 written as exactly four decimal parts.
    auto parts = split(host, '.');
    if (parts.size() != 4)
        return false;
    for (auto part : parts) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 255)
            return false;
    }
    return parts[0] == "127";
}

std::optional<unsigned long long> number_of(std::string_view text) {
    // Leading zeros are refused except for "0" itself, so "01" gives nothing. from_chars also
    // refuses signs and values that overflow.
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}


// The decoded last part of the address's path ("" when the path ends in "/").
std::string file_name_of(const std::string& url) {
    CURLU* handle = curl_url();
    if (!handle)
        return {};
    char* path = nullptr;
    std::string name;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK && path) {
        std::string_view whole = path;
        // The name is what follows the last slash, so "/dl/app%20v1.tar.gz" decodes to "app
        // v1.tar.gz". With no slash, npos + 1 wraps to 0 and the whole path is the name.
        name = std::string(whole.substr(whole.find_last_of('/') + 1));
    }
    curl_free(path);
    curl_url_cleanup(handle);
    return name;
}

}  // namespace

Result<UpdateManifest> parse_manifest(std::string_view text) {
    auto root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return make_error("the update manifest is not a JSON object");
    UpdateManifest manifest;
    manifest.version = string_member(root, "version");
    if (!parse_semver(manifest.version))
        return make_error("the update manifest's version is not a semantic version");
    manifest.notes = string_member(root, "notes");
    manifest.pub_date = string_member(root, "pub_date");
    // A missing or non-object `platforms` becomes an empty object, so package_of only ever
    // searches an object and reports the platform as missing.
    if (auto platforms = root.find("platforms"); platforms != root.end() && platforms->is_object())
        manifest.platforms = *platforms;
    else
        manifest.platforms = nlohmann::json::object();
    return manifest;
}

Result<UpdatePackage> package_of(const UpdateManifest& manifest, std::string_view platform_key) {
    auto entry = manifest.platforms.find(std::string(platform_key));
    if (entry == manifest.platforms.end() || !entry->is_object())
        return make_error("the update manifest has no package for " + std::string(platform_key));
    UpdatePackage package{string_member(*entry, "url"), string_member(*entry, "signature"), {}};
    // The checks run in this order and the first failure is the error returned: empty fields, then
    // scheme and host, then the file name.
    if (package.url.empty() || package.signature.empty())
        return make_error("the update manifest's package for " + std::string(platform_key) +
                          " has no address or no signature");
    if (auto address = check_update_address(package.url); !address)
        return make_error(address.error());
    package.file = file_name_of(package.url);
    if (package.file.empty())
        return make_error("the update manifest's package address names no file: " + package.url);
    return package;
}

Status check_update_address(std::string_view url) {
    CURLU* handle = curl_url();
    if (!handle)
        return make_error("cannot read the update address");
    std::string text(url);
    char* scheme = nullptr;
    char* host = nullptr;
    bool parsed = curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
                  curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    std::string scheme_text = scheme ? scheme : "";
    std::string host_text = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(handle);
    if (!parsed)
        return make_error("the update address is not a web address: " + text);
    if (scheme_text == "https")
        return ok_status();
    if (scheme_text == "http" && is_loopback_host(host_text))
        return ok_status();
    return make_error("updates are fetched only over https (or plain http from this machine): " + text);
}

std::optional<SemVer> parse_semver(std::string_view text) {
    // For "v1.2.3-rc.1+abc", the "v" goes and the build "+abc" is cut first. Then the text after
    // the first dash, "rc.1", becomes the pre-release, and "1.2.3" is split into three numbers.
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text.remove_prefix(1);
    if (auto plus = text.find('+'); plus != std::string_view::npos)
        text = text.substr(0, plus);
    SemVer version;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.prerelease = std::string(text.substr(dash + 1));
        if (version.prerelease.empty())
            return std::nullopt;
        text = text.substr(0, dash);
    }
    auto parts = split(text, '.');
    if (parts.size() != 3)
        return std::nullopt;
    auto major = number_of(parts[0]), minor = number_of(parts[1]), patch = number_of(parts[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y)
            return x < y ? -1 : 1;
    if (a.prerelease == b.prerelease)
        return 0;
    // With equal numbers, a release outranks any pre-release: 1.0.0 is newer than 1.0.0-rc.1.
    if (a.prerelease.empty())
        return 1;
    if (b.prerelease.empty())
        return -1;
    // Dot-separated identifiers: numbers compare as numbers and sort before words.
    auto left = split(a.prerelease, '.'), right = split(b.prerelease, '.');
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        // For "rc.2" against "rc.10", the first identifiers tie on "rc", then 2 < 10 gives -1,
        // where a string comparison would order them the other way.
        auto ln = number_of(left[i]), rn = number_of(right[i]);
        if (ln && rn) {
            if (*ln != *rn)
                return *ln < *rn ? -1 : 1;
        } else if (ln || rn) {
            return ln ? -1 : 1;
        } else if (int order = left[i].compare(right[i]); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    // When every shared identifier ties, the longer list is newer: "alpha.1" comes after "alpha".
    return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

}  // namespace lumecta::plugins::updater
