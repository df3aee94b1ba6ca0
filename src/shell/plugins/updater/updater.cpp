#include "shell/plugins/updater/updater.h"

#include <curl/curl.h>

#include "platform/staged_file.h"
#include "update_deployment.h"
#include "shell/plugins/updater/minisign.h"
#include "shell/plugins/updater/package_comment.h"

namespace lumecta::plugins::updater {
namespace {

// Where a download's bytes go, with the size limit checked as they arrive
// (a server may send no length, or a wrong one).
struct Sink {
    std::string* memory = nullptr;
    platform::StagedFile* file = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    const std::atomic<bool>* cancelled = nullptr;
    bool too_large = false;
    std::string write_error;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t length = size * count;
    sink->received += length;
    if (sink->received > sink->limit) {
        sink->too_large = true;
        return 0;
    }
    if (sink->memory) {
        sink->memory->append(data, length);
    } else if (auto written = sink->file->write({data, length}); !written) {
        sink->write_error = written.error();
        return 0;
    }
    return length;
}

// Called by the library at least once a second, even while nothing arrives, so
// a cancel ends a stalled download promptly.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* sink = static_cast<const Sink*>(user);
    return sink->cancelled && *sink->cancelled ? 1 : 0;
}

// The error of a check or download given up because the program is closing.
std::string closing_error(const char* what) {
    return std::string("cannot download ") + what + ": the application is closing";
}

std::string size_text(std::uint64_t bytes) {
    return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB" : std::to_string(bytes) + " bytes";
}

Status download(const std::string& url, Sink& sink, long timeout_seconds, const char* what) {
    if (auto address = check_update_address(url); !address)
        return address;
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready)
        return make_error("the download library cannot start");
    if (sink.cancelled && *sink.cancelled)
        return make_error(closing_error(what));
    CURL* curl = curl_easy_init();
    if (!curl)
        return make_error("the download library cannot start");
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may only lead to a secure address.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "lumecta-updater/" LUMECTA_VERSION);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return make_error(std::string(what) + " is larger than the limit of " + size_text(sink.limit));
    if (!sink.write_error.empty())
        return make_error(sink.write_error);
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return make_error(closing_error(what));
    if (code == CURLE_HTTP_RETURNED_ERROR)
        return make_error(std::string("cannot download ") + what + ": HTTP " + std::to_string(status));
    if (code != CURLE_OK)
        return make_error(std::string("cannot download ") + what + ": " +
                          (error_text[0] ? error_text : curl_easy_strerror(code)));
    return ok_status();
}

// Reads the package's signature and checks what its trusted comment vouches for:
// signed with the deployment's key, a version newer than the running program and
// the very package the manifest entry describes (version, platform, file). The
// manifest is not signed, so this is what keeps it from pointing at another
// genuinely signed package, an older release above all.
Result<Signature> vouched_signature(const UpdatePackage& package, const std::string& announced,
                                    const UpdaterConfig& config, const PublicKey& key) {
    auto signature = parse_signature(package.signature);
    if (!signature)
        return make_error(signature.error());
    if (auto verified = verify_trusted_comment(*signature, key); !verified)
        return make_error(verified.error());
    auto facts = parse_package_comment(signature->trusted_comment);
    if (!facts)
        return make_error(facts.error());
    auto version = parse_semver(facts->version);
    auto current = parse_semver(config.current_version);
    if (!current)
        return make_error("this program's version is not a semantic version: " + config.current_version);
    if (compare_semver(*version, *current) <= 0)
        return make_error("the update package is version " + facts->version +
                          ", which is not newer than this program's version " + config.current_version);
    auto manifest_version = parse_semver(announced);
    if (!manifest_version || compare_semver(*version, *manifest_version) != 0)
        return make_error("the update package is signed as version " + facts->version +
                          ", but the update manifest announces version " + announced);
    if (facts->platform != config.platform_key)
        return make_error("the update package is signed for " + facts->platform + ", not for " + config.platform_key);
    if (facts->file != package.file)
        return make_error("the update package is signed as the file " + facts->file +
                          ", but the update manifest names the file " + package.file);
    return signature;
}

}  // namespace

void Updater::remove_stale_downloads() const {
    if (!m_config.executable.empty())
        platform::StagedFile::remove_stale_beside(m_config.executable);
}

Result<nlohmann::json> Updater::check() {
    // The views check once at every start, so a download that was killed last
    // time is cleared away now, even if no update is ever installed again.
    remove_stale_downloads();
    auto current = parse_semver(m_config.current_version);
    if (!current)
        return make_error("this program's version is not a semantic version: " + m_config.current_version);
    std::string text;
    Sink sink;
    sink.memory = &text;
    sink.limit = m_config.max_manifest_bytes;
    sink.cancelled = &m_cancelled;
    if (auto fetched = download(m_config.endpoint, sink, 60, "the update manifest"); !fetched)
        return make_error(fetched.error());
    auto manifest = parse_manifest(text);
    if (!manifest)
        return make_error(manifest.error());
    std::lock_guard lock(m_mutex);
    m_found.reset();
    if (compare_semver(*parse_semver(manifest->version), *current) <= 0)
        return nlohmann::json(nullptr);
    // A newer version must name a package for this platform that can be fetched,
    // and its signature must vouch for that version, platform and file; otherwise
    // the user is not even asked.
    auto package = package_of(*manifest, m_config.platform_key);
    if (!package)
        return make_error(package.error());
    auto key = parse_public_key(m_config.public_key);
    if (!key)
        return make_error(key.error());
    if (auto vouched = vouched_signature(*package, manifest->version, m_config, *key); !vouched)
        return make_error(vouched.error());
    m_found = Found{*package, manifest->version};
    return nlohmann::json{{"version", manifest->version}, {"notes", manifest->notes}, {"date", manifest->pub_date}};
}

Status Updater::install() {
    std::optional<Found> found;
    {
        std::lock_guard lock(m_mutex);
        found = m_found;
    }
    if (!found)
        return make_error("no update was found by the last check");
    // The key, the signature and what it vouches for are checked again before
    // anything is downloaded.
    auto key = parse_public_key(m_config.public_key);
    if (!key)
        return make_error(key.error());
    auto signature = vouched_signature(found->package, found->version, m_config, *key);
    if (!signature)
        return make_error(signature.error());
    if (m_config.executable.empty())
        return make_error("the running program's file is unknown");

    remove_stale_downloads();
    auto staged = platform::StagedFile::create_beside(m_config.executable);
    if (!staged)
        return make_error(staged.error());
    Sink sink;
    sink.file = &*staged;
    sink.limit = m_config.max_package_bytes;
    sink.cancelled = &m_cancelled;
    if (auto fetched = download(found->package.url, sink, m_config.timeout_seconds, "the update package"); !fetched)
        return fetched;
    if (sink.received == 0)
        return make_error("the update package is empty");
    if (auto verified = verify_file(staged->path(), *signature, *key); !verified)
        return verified;
    return staged->commit();
}

UpdaterConfig deployment_updater_config(const std::filesystem::path& executable) {
    UpdaterConfig config;
    config.endpoint = kUpdateEndpoint;
    config.public_key = kUpdatePublicKey;
    config.current_version = LUMECTA_VERSION;
    config.executable = executable;
    return config;
}

Result<nlohmann::json> updater_dispatch(Updater& updater, const std::string& op) {
    if (op == "check")
        return updater.check();
    if (op == "install") {
        auto installed = updater.install();
        if (!installed)
            return make_error(installed.error());
        return nlohmann::json(nullptr);
    }
    return make_error("unknown operation " + op + " of plugin updater");
}

}  // namespace lumecta::plugins::updater
