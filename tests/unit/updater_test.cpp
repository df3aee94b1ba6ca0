// The updater: minisign signatures, the manifest, version order, allowed addresses,
// and the install that replaces the program file only with a verified package.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/base64.h"
#include "platform/staged_file.h"
#include "shell/plugins/updater/manifest.h"
#include "shell/plugins/updater/minisign.h"
#include "shell/plugins/updater/package_comment.h"
#include "shell/plugins/updater/updater.h"
#include "signer.h"
#include "support/http_test_server.h"
#include "support/temp_folder.h"

namespace lumecta::plugins::updater {
namespace {

namespace fs = std::filesystem;
using update_tool::make_key_pair;
using update_tool::sign;

// Reads the whole file in binary mode, so the bytes compare exactly with the package text.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes in binary mode and replaces any earlier content. The temporary stream flushes and closes
// at the end of the statement.
void write_all(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Parses the key, then the signature, then checks the bytes. A parse failure becomes an error
// Status, so each test sees a single pass or fail.
Status verify(const std::string& bytes, const std::string& signature_text, const std::string& key_text) {
    auto key = parse_public_key(key_text);
    if (!key)
        return make_error(key.error());
    auto signature = parse_signature(signature_text);
    if (!signature)
        return make_error(signature.error());
    return verify_bytes(bytes, *signature, *key);
}

TEST(Minisign, accepts_a_signature_made_with_the_matching_key) {
    auto pair = make_key_pair();
    EXPECT_EQ(pair.public_key.size(), 152u);  // the length of a deployment's key text
    // The second argument is the signed bytes and the third is the trusted comment.
    auto signature = sign(pair.secret_file, "package bytes", "timestamp:1\tfile:lumecta");
    EXPECT_TRUE(verify("package bytes", signature, pair.public_key));
    // The decoded file text and the bare key line are read too.
    auto key_file = *lumecta::base64_decode(pair.public_key);
    EXPECT_TRUE(verify("package bytes", *lumecta::base64_decode(signature), key_file));
    // The decoded key file's first line is its untrusted comment, so the text after the first
    // newline is the bare base64 key line.
    EXPECT_TRUE(verify("package bytes", signature, key_file.substr(key_file.find('\n') + 1)));
}

TEST(Minisign, refuses_changed_bytes_other_keys_and_changed_comments) {
    auto pair = make_key_pair();
    auto other = make_key_pair();
    auto signature = sign(pair.secret_file, "package bytes", "trusted");
    EXPECT_FALSE(verify("package bytez", signature, pair.public_key));
    EXPECT_FALSE(verify("package bytes", signature, other.public_key));
    // Same key id, another key: the signature check itself must fail.
    auto forged_key = *lumecta::base64_decode(other.public_key);
    auto own_file = *lumecta::base64_decode(pair.public_key);
    // Its 56 base64 characters decode to minisign's 42-byte key line: 2 bytes of algorithm, 8
    // bytes of key id, then the 32-byte Ed25519 key.
    auto own_line = *lumecta::base64_decode(own_file.substr(own_file.find('\n') + 1, 56));
    auto other_line = *lumecta::base64_decode(forged_key.substr(forged_key.find('\n') + 1, 56));
    // The algorithm and key id come from this pair and the 32 key bytes from the other. The key id
    // therefore matches the signature's, and only the cryptographic check can refuse it.
    std::string mixed = own_line.substr(0, 10) + other_line.substr(10);
    EXPECT_FALSE(verify("package bytes", signature, lumecta::base64_encode(mixed)));

    auto text = *lumecta::base64_decode(signature);
    auto at = text.find("trusted comment: trusted");
    std::string changed = text;
    // Both texts are 24 characters long, so only the comment's last letter changes. Minisign's
    // global signature covers the trusted comment, so this change alone must fail, and the error
    // must name the comment.
    changed.replace(at, 24, "trusted comment: trustee");
    auto result = verify("package bytes", lumecta::base64_encode(changed), pair.public_key);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("trusted comment"), std::string::npos);
}

TEST(Minisign, refuses_texts_that_are_not_keys_or_signatures) {
    // An empty text, text that is not base64, and base64 texts that do not have a key's form are
    // all refused.
    for (const char* text : {"", "not base64 at all!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldR\n", "RWQ="})
        EXPECT_FALSE(parse_public_key(text)) << text;
    // Refused: an empty text, the raw form with only an untrusted comment and a three-byte
    // payload, and short base64.
    for (const char* text : {"", "untrusted comment: x\nAAAA\n", "bm9wZQ=="})
        EXPECT_FALSE(parse_signature(text)) << text;
}

TEST(Manifest, reads_version_notes_and_the_platform_package) {
    auto manifest = parse_manifest(R"({"version":"0.4.0","notes":"Faster","pub_date":"2026-12-01T10:00:00Z",
        "platforms":{"linux-x86_64":{"url":"https://updates.example/lumecta-0.4.0","signature":"c2ln"}}})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "0.4.0");
    EXPECT_EQ(manifest->notes, "Faster");
    // package_of picks the entry for one platform and derives its file name. A platform absent
    // from platforms yields an error rather than an empty package.
    auto package = package_of(*manifest, "linux-x86_64");
    ASSERT_TRUE(package);
    EXPECT_EQ(package->url, "https://updates.example/lumecta-0.4.0");
    EXPECT_EQ(package->file, "lumecta-0.4.0");
    EXPECT_FALSE(package_of(*manifest, "windows-x86_64"));
}

TEST(Manifest, names_the_package_file_by_the_last_part_of_its_address) {
    struct Case {
        const char* url;
        const char* file;
    };
    // The file name is the last path segment after the query and fragment are dropped, with
    // percent escapes decoded, so %20 becomes a space. An address that ends in a slash or has no
    // path gives no name and is refused.
    for (auto [url, file] : std::initializer_list<Case>{
             {"https://updates.example/a/b/lumecta-0.4.0?channel=stable#x", "lumecta-0.4.0"},
             {"https://updates.example/lumecta%200.4.0", "lumecta 0.4.0"},
             {"https://updates.example/releases/", ""},
             {"https://updates.example", ""},
         }) {
        nlohmann::json entry = {{"url", url}, {"signature", "c2ln"}};
        // Each case builds a minimal manifest with one platform, p, so only the address varies.
        auto manifest = parse_manifest(nlohmann::json{{"version", "0.4.0"}, {"platforms", {{"p", entry}}}}.dump());
        ASSERT_TRUE(manifest);
        auto package = package_of(*manifest, "p");
        // An empty expected name marks the cases that package_of must refuse.
        if (*file) {
            ASSERT_TRUE(package) << url << ": " << package.error();
            EXPECT_EQ(package->file, file) << url;
        } else {
            ASSERT_FALSE(package) << url;
            EXPECT_NE(package.error().find("names no file"), std::string::npos) << package.error();
        }
    }
}

TEST(Manifest, refuses_bad_manifests_with_a_clear_text) {
    struct Case {
        const char* text;
        const char* says;
    };
    // Non-object text, an array, a version that is not semver, and a missing version each make
    // parse_manifest fail with the quoted text.
    for (auto [text, says] : std::initializer_list<Case>{
             {"<html>not json</html>", "not a JSON object"},
             {"[1,2]", "not a JSON object"},
             {R"({"version":"latest"})", "not a semantic version"},
             {R"({"notes":"x"})", "not a semantic version"},
         }) {
        auto manifest = parse_manifest(text);
        ASSERT_FALSE(manifest) << text;
        EXPECT_NE(manifest.error().find(says), std::string::npos) << manifest.error();
    }
    // An ftp address still parses as a manifest. The address is checked only when package_of picks
    // the platform's entry, and that step refuses it.
    auto manifest = parse_manifest(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"ftp://x/y","signature":"s"}}})");
    ASSERT_TRUE(manifest);
    EXPECT_FALSE(package_of(*manifest, "linux-x86_64"));
}

TEST(Manifest, allows_https_and_plain_http_from_this_machine_only) {
    // https is allowed for any host. Plain http is allowed only for a loopback host: localhost,
    // [::1] or any 127.x.y.z address.
    for (const char* url : {"https://updates.example/a", "http://127.0.0.1:18080/updates/x", "http://localhost/x",
                            "http://[::1]:8080/x", "http://127.1.2.3/x"})
        EXPECT_TRUE(check_update_address(url)) << url;
    for (const char* url : {"http://updates.example/a", "http://10.0.0.1/x", "file:///etc/passwd", "ftp://x/y",
                            "http://127.0.0.1.example.com/x", "not an address", ""})
        EXPECT_FALSE(check_update_address(url)) << url;
}

TEST(SemVer, orders_versions_as_semantic_versioning_does) {
    struct Case {
        const char* older;
        const char* newer;
    };
    // A pre-release sorts before its release, and a longer pre-release list sorts after its prefix
    // (alpha before alpha.1). Numeric identifiers compare by value, so rc.2 comes before rc.10
    // although text order would reverse them. A leading v is accepted.
    for (auto [older, newer] : std::initializer_list<Case>{{"0.3.1", "0.3.2"}, {"0.3.9", "0.4.0"}, {"0.9.9", "1.0.0"},
                                                           {"1.0.0-rc.1", "1.0.0"}, {"1.0.0-alpha", "1.0.0-alpha.1"},
                                                           {"1.0.0-rc.2", "1.0.0-rc.10"}, {"v1.2.3", "1.2.10"}}) {
        // Both directions are checked, so a comparison that gave the same sign either way would
        // fail.
        EXPECT_LT(compare_semver(*parse_semver(older), *parse_semver(newer)), 0) << older << " < " << newer;
        EXPECT_GT(compare_semver(*parse_semver(newer), *parse_semver(older)), 0) << newer << " > " << older;
    }
    // Build metadata after the + takes no part in the order.
    EXPECT_EQ(compare_semver(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);
    // Refused: fewer or more than three parts, a leading zero, a non-numeric part, an empty
    // pre-release, and a leading letter other than v.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.a.3", "1.2.3-", "x1.2.3"})
        EXPECT_FALSE(parse_semver(text)) << text;
}

// A program folder, a local update server and an updater for the program in it.
struct UpdateFixture : ::testing::Test {
    // Each test gets its own folder and key pair, so a signature made in one test never verifies
    // in another.
    test::TempFolder folder;
    fs::path program = folder.path() / "lumecta";
    update_tool::KeyPair keys = make_key_pair();
    std::string package = "#!/bin/sh\necho new version\n";
    std::string manifest_text;
    std::string served_package;
    // The handler reads manifest_text and served_package through this pointer at request time, so
    // a test can change them after the server starts. Any other target answers 404.
    test::HttpTestServer server{[this](const test::ReceivedRequest& request) {
        test::CannedResponse response;
        if (request.target == "/latest.json") {
            response.body = manifest_text;
        } else if (request.target == "/lumecta-0.4.0") {
            response.body = served_package;
        } else {
            response.status = 404;
            response.reason = "Not Found";
        }
        return response;
    }};

    void SetUp() override {
        write_all(program, "old program");
        // The program starts with owner rwx and group r-x, so the install test can check that the
        // execute bit survives.
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        served_package = package;
        // Every test starts with a genuine 0.4.0 entry, which is newer than the 0.3.1 the updater
        // reports as running.
        publish("0.4.0", signed_as("0.4.0"));
    }

    // A genuine signature of the package whose comment vouches for these facts.
    std::string signed_as(const std::string& version, const std::string& platform = "linux-x86_64",
                          const std::string& file = "lumecta-0.4.0") {
        // The comment is dereferenced unchecked, so callers must pass facts that package_comment
        // accepts. The signed bytes are the fixture's package, never served_package.
        return sign(keys.secret_file, package, *package_comment({version, platform, file}, 1765790000));
    }

    void publish(const std::string& version, const std::string& signature) {
        // Whatever the version, the entry points at /lumecta-0.4.0, the one path from which the
        // handler serves the package.
        nlohmann::json manifest = {{"version", version}, {"notes", "Notes"}, {"pub_date", "2026-12-01T10:00:00Z"},
                                   {"platforms", {{"linux-x86_64", {{"url", server.url("/lumecta-0.4.0")},
                                                                    {"signature", signature}}}}}};
        manifest_text = manifest.dump();
    }

    // By default the limit is 1 MiB and the endpoint is the local manifest. A non-empty endpoint
    // replaces the manifest address, as the stalled-server test needs.
    Updater updater(std::uint64_t max_package = 1024 * 1024, std::string endpoint = {}) {
        UpdaterConfig config;
        config.endpoint = endpoint.empty() ? server.url("/latest.json") : std::move(endpoint);
        config.public_key = keys.public_key;
        // Each signed comment is compared against this running version.
        config.current_version = "0.3.1";
        config.executable = program;
        config.max_package_bytes = max_package;
        return Updater(config);
    }

    // Counts the entries in the program's folder. After an install or a refusal only the program
    // should be left, so a staged download left behind shows up as an extra entry.
    std::size_t files_in_folder() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
    }
};

TEST_F(UpdateFixture, installs_a_verified_package_in_place_of_the_program) {
    auto u = updater();
    auto found = u.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["version"], "0.4.0");
    EXPECT_EQ((*found)["notes"], "Notes");
    // A process that has the old program open keeps reading the old bytes.
    std::ifstream running(program, std::ios::binary);
    auto installed = u.install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_all(program), package);
    // The stream opened before the install still gives the old bytes. That holds only if the
    // install swapped in a new file instead of overwriting the old file's contents.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(running), {}), "old program");
    // The new program file keeps the owner execute bit.
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // The staged download was moved into place, so no extra file remains.
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(UpdateFixture, finds_nothing_when_the_manifest_is_not_newer) {
    // A version equal to the running one, an older one, or a pre-release of the running one is not
    // an update.
    for (const char* version : {"0.3.1", "0.3.0", "0.3.1-rc.1"}) {
        // check succeeds despite this signature text, so the signature is not parsed when the
        // version is not newer.
        publish(version, "unused");
        auto u = updater();
        auto found = u.check();
        ASSERT_TRUE(found) << found.error();
        // No update is reported as a JSON null, not as an error.
        EXPECT_TRUE(found->is_null()) << version;
        // Without a pending update from check, install refuses.
        EXPECT_FALSE(u.install());
    }
}

TEST_F(UpdateFixture, refuses_a_package_whose_signature_does_not_verify_and_changes_nothing) {
    // The manifest still carries the genuine signature of the unchanged package, so check passes
    // and only the downloaded bytes fail verification.
    served_package = package + "tampered";
    auto u = updater();
    ASSERT_TRUE(u.check());
    auto installed = u.install();
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("signature does not verify"), std::string::npos) << installed.error();
    EXPECT_EQ(read_all(program), "old program");
    // The refused download leaves no staged file behind.
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(UpdateFixture, refuses_a_package_signed_by_another_key) {
    auto other = make_key_pair();
    // The signature is valid and its facts are correct, but it was made with a key the updater
    // does not hold.
    publish("0.4.0", sign(other.secret_file, package, *package_comment({"0.4.0", "linux-x86_64", "lumecta-0.4.0"}, 1)));
    auto u = updater();
    // Its signed comment cannot be trusted, so the check already refuses it.
    auto found = u.check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("signed with another key"), std::string::npos) << found.error();
    EXPECT_FALSE(u.install());
    EXPECT_EQ(read_all(program), "old program");
}

// The manifest is not signed: whoever controls it could point a newer version at
// any genuinely signed package, an old release above all. The package's signed
// comment must vouch for exactly this update, newer than the running program.
TEST_F(UpdateFixture, refuses_a_signed_package_that_is_not_the_announced_newer_version) {
    struct Case {
        const char* name;
        std::string manifest_version;
        std::string signature;
        const char* says;
    };
    // Each signature is genuine and made with the fixture key. Only the facts in its trusted
    // comment, or the version the manifest announces, are wrong.
    const std::vector<Case> cases{
        {"an old release replayed", "9.9.9", signed_as("0.2.0", "linux-x86_64", "lumecta-0.2.0"),
         "is version 0.2.0, which is not newer than this program's version 0.3.1"},
        {"the running version", "0.4.0", signed_as("0.3.1"), "is version 0.3.1, which is not newer"},
        {"an older pre-release", "0.4.0", signed_as("0.3.1-rc.1"), "which is not newer"},
        {"another newer version", "0.4.0", signed_as("0.5.0"),
         "signed as version 0.5.0, but the update manifest announces version 0.4.0"},
        {"another platform", "0.4.0", signed_as("0.4.0", "windows-x86_64"),
         "signed for windows-x86_64, not for linux-x86_64"},
        {"another file", "0.4.0", signed_as("0.4.0", "linux-x86_64", "lumecta-0.4.0-debug"),
         "signed as the file lumecta-0.4.0-debug, but the update manifest names the file lumecta-0.4.0"},
        {"no facts in the comment", "0.4.0", sign(keys.secret_file, package, "timestamp:1\tfile:lumecta-0.4.0"),
         "does not say which version, platform and file it is for"},
        {"an empty comment", "0.4.0", sign(keys.secret_file, package, ""), "does not say which version"},
        {"a fact given twice", "0.4.0",
         sign(keys.secret_file, package, "version:0.4.0\tversion:9.0.0\tplatform:linux-x86_64\tfile:lumecta-0.4.0"),
         "malformed: it names its version twice"},
        {"a fact missing", "0.4.0", sign(keys.secret_file, package, "version:0.4.0\tfile:lumecta-0.4.0"),
         "malformed: it does not name its platform"},
        {"an empty fact", "0.4.0",
         sign(keys.secret_file, package, "version:0.4.0\tplatform:\tfile:lumecta-0.4.0"),
         "malformed: its platform is empty"},
        {"a version that is not one", "0.4.0",
         sign(keys.secret_file, package, "version:latest\tplatform:linux-x86_64\tfile:lumecta-0.4.0"),
         "malformed: its version is not a semantic version"},
    };
    // Each case republishes the manifest and uses a fresh updater, so no earlier check's result
    // carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.manifest_version, c.signature);
        auto u = updater();
        auto found = u.check();
        ASSERT_FALSE(found);
        EXPECT_NE(found.error().find(c.says), std::string::npos) << found.error();
        auto installed = u.install();
        ASSERT_FALSE(installed);
        // A failed check leaves no pending update, so install refuses with this fixed text instead
        // of trying the announced package.
        EXPECT_EQ(installed.error(), "no update was found by the last check");
        EXPECT_EQ(read_all(program), "old program");
        EXPECT_EQ(files_in_folder(), 1u);
    }
}

TEST(PackageComment, carries_the_facts_it_was_made_with) {
    // The comment is tab-separated name:value fields: timestamp first, then file, version and
    // platform. Spaces inside a value are kept as they are.
    auto comment = package_comment({"0.4.0-rc.1", "linux-x86_64", "lumecta 0.4.0"}, 1765790000);
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, "timestamp:1765790000\tfile:lumecta 0.4.0\tversion:0.4.0-rc.1\tplatform:linux-x86_64");
    // parse_package_comment reads the version, platform and file back by name.
    auto facts = parse_package_comment(*comment);
    ASSERT_TRUE(facts) << facts.error();
    EXPECT_EQ(facts->version, "0.4.0-rc.1");
    EXPECT_EQ(facts->platform, "linux-x86_64");
    EXPECT_EQ(facts->file, "lumecta 0.4.0");
    // A comment cannot carry what would split or end a field.
    for (const PackageFacts& facts_that_do_not_fit :
         {PackageFacts{"0.4.0", "linux\tx86_64", "f"}, PackageFacts{"0.4.0", "p", "a\nb"}, PackageFacts{"", "p", "f"},
          PackageFacts{"new", "p", "f"}})
        EXPECT_FALSE(package_comment(facts_that_do_not_fit, 1));
}

// A download killed with the program leaves its staged file (up to the package
// limit) beside the program. The next check or install clears such files away,
// but not one a download in progress still holds, nor files that only look alike.
TEST_F(UpdateFixture, clears_away_staged_files_of_killed_downloads) {
    // Stale names are a dot, the program's name, .update- and six characters. Each stale file
    // holds 4096 bytes.
    const std::vector<std::string> stale{".lumecta.update-AbC123", ".lumecta.update-zzzzzz"};
    for (const auto& name : stale)
        write_all(folder.path() / name, std::string(4096, 'x'));
    // These names differ in the form of the suffix, the program name or the leading dot, so they
    // must survive the cleanup.
    const std::vector<std::string> unrelated{".lumecta.update-notes.txt", ".other.update-AbC123", "lumecta.update-AbC123"};
    for (const auto& name : unrelated)
        write_all(folder.path() / name, "keep");
    // A StagedFile created beside the program and still held stands for a download in progress.
    // Its file must survive the check.
    auto in_progress = platform::StagedFile::create_beside(program);
    ASSERT_TRUE(in_progress) << in_progress.error();
    ASSERT_TRUE(in_progress->write("a download still running"));

    auto u = updater();
    // The check alone triggers the cleanup, with no download involved.
    ASSERT_TRUE(u.check());
    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(folder.path() / name)) << name;
    for (const auto& name : unrelated)
        EXPECT_TRUE(fs::exists(folder.path() / name)) << name;
    EXPECT_TRUE(fs::exists(in_progress->path()));

    // Once its holder has gone without finishing (a kill), an install clears it too.
    const fs::path left = folder.path() / ".lumecta.update-Left01";
    // This copy, under another matching name, has no live holder, so the install clears it as a
    // file left by a killed download.
    fs::copy_file(in_progress->path(), left);
    ASSERT_TRUE(u.install());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(read_all(program), package);
}

TEST_F(UpdateFixture, stops_a_download_beyond_the_size_limit) {
    // The package is 4096 bytes against a 1024-byte limit. check reads only the manifest and
    // passes, so the limit is met during the install's download.
    served_package = std::string(4096, 'x');
    auto u = updater(1024);
    ASSERT_TRUE(u.check());
    auto installed = u.install();
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("larger than the limit"), std::string::npos) << installed.error();
    EXPECT_EQ(read_all(program), "old program");
    EXPECT_EQ(files_in_folder(), 1u);
}

// Closing the program cancels a check or a download stalled on a server that
// never answers: it ends within about a second, with an error, and the program
// file stays as it was.
TEST_F(UpdateFixture, a_cancel_ends_a_stalled_check_or_download_promptly) {
    test::SilentServer silent;
    // With false, the manifest fetch in check stalls. With true, check succeeds against the
    // fixture server and the package download stalls.
    for (const bool stalled_package : {false, true}) {
        SCOPED_TRACE(stalled_package ? "download" : "check");
        // An empty endpoint keeps the fixture server as the manifest source for the download case.
        Updater u = updater(1024 * 1024, stalled_package ? "" : silent.url("/latest.json"));
        if (stalled_package) {
            publish("0.4.0", signed_as("0.4.0"));
            auto manifest = nlohmann::json::parse(manifest_text);
            // The genuine entry stays, but its address now points at the silent server.
            manifest["platforms"]["linux-x86_64"]["url"] = silent.url("/lumecta-0.4.0");
            manifest_text = manifest.dump();
            ASSERT_TRUE(u.check());
        }
        // cancel arrives from another thread after 300 ms, while this thread is blocked in the
        // fetch. The join before the checks keeps u alive for as long as the thread uses it.
        std::thread closing([&u] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            u.cancel();
        });
        // Without the cancel the wait would end only at the library's time-out,
        // with another text.
        const std::string error = stalled_package ? u.install().error() : u.check().error();
        closing.join();
        EXPECT_NE(error.find("the application is closing"), std::string::npos) << error;
        EXPECT_EQ(read_all(program), "old program");
        EXPECT_EQ(files_in_folder(), 1u);
        // Once cancelled, nothing more is fetched.
        EXPECT_NE(u.check().error().find("the application is closing"), std::string::npos);
    }
}

TEST_F(UpdateFixture, reports_bad_manifests_and_missing_packages_as_errors) {
    struct Case {
        std::string manifest;
        const char* says;
    };
    // Text that is not JSON, no entry for this platform, and a plain-http package address each
    // make check fail.
    for (const auto& [manifest, says] : std::vector<Case>{
             {"this is not json", "not a JSON object"},
             {R"({"version":"9.0.0","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"s"}}})",
              "no package for linux-x86_64"},
             {R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":"http://updates.example/p","signature":"s"}}})",
              "only over https"},
         }) {
        manifest_text = manifest;
        auto u = updater();
        auto found = u.check();
        ASSERT_FALSE(found) << manifest;
        EXPECT_NE(found.error().find(says), std::string::npos) << found.error();
    }
    // This 2 MiB of spaces is refused for its size. The error names the limit, not the fact that
    // the text is not JSON.
    manifest_text = std::string(2 * 1024 * 1024, ' ');
    auto u = updater();
    auto found = u.check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("larger than the limit"), std::string::npos) << found.error();
}

TEST_F(UpdateFixture, refuses_an_endpoint_that_is_not_secure_or_local) {
    // The config is built by hand without max_package_bytes, so only the endpoint matters here.
    UpdaterConfig config;
    config.endpoint = "http://updates.example/latest.json";
    config.public_key = keys.public_key;
    config.current_version = "0.3.1";
    config.executable = program;
    Updater u(config);
    auto found = u.check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("only over https"), std::string::npos);
    // The address is refused before any request reaches the server.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace lumecta::plugins::updater
