/*
 * Parses minisign public keys and signature files, given either as raw text or as Base64 of it,
 * and verifies their Ed25519 signatures with libsodium. Text is unwrapped and split into lines,
 * then fixed-length Base64 fields are decoded and copied into the arrays of PublicKey and
 * Signature. Verification compares key ids, checks the signature over the bytes or their
 * BLAKE2b-512 hash, then checks the global signature over the signature and trusted comment. Each
 * public verify call starts libsodium through sodium_ready before any crypto call.
 */
#include "shell/plugins/updater/minisign.h"

#include <cstring>
#include <fstream>
#include <vector>

#include <sodium.h>

#include "common/base64.h"

namespace lumecta::plugins::updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Legacy signatures cover the whole file, which must then be held in memory.
constexpr std::uintmax_t kMaxLegacyBytes = 64ULL * 1024 * 1024;

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The <= makes a text ending in '\n' yield a final empty line. That and any other trailing
    // empty lines are dropped below, so "a\r\nb\n" gives "a" and "b".
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// A Base64 text that decodes to a file whose lines start with a comment is the
// whole file; anything else is taken as it stands.
std::string unwrap(std::string_view text) {
    std::string trimmed = trim(text);
    // rfind(x, 0) == 0 is a starts-with test, so text already in file form is kept as it is.
    if (trimmed.rfind("untrusted comment:", 0) == 0)
        return trimmed;
    if (auto decoded = base64_decode(trimmed); decoded && decoded->rfind("untrusted comment:", 0) == 0)
        return *decoded;
    // Neither form matched, as with a bare Base64 key line, so the trimmed text is parsed
    // directly.
    return trimmed;
}

bool sodium_ready() {
    // The function-local static runs sodium_init once, even across threads. sodium_init answers 1
    // when already started, so only a negative value means failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = lines_of(unwrap(text));
    if (lines.empty())
        return make_error("the update key is empty");
    // The key line is the last line of a key file, or the whole text.
    const std::string& key_line = lines.size() >= 2 ? lines[1] : lines[0];
    auto decoded = base64_decode(trim(key_line));
    // 42 bytes is the 2-byte "Ed" tag, the 8-byte key id and the 32-byte key, which are copied out
    // from offsets 2 and 10.
    if (!decoded || decoded->size() != 42 || decoded->compare(0, 2, "Ed") != 0)
        return make_error("the update key is not an Ed25519 public key in minisign's format");
    PublicKey key;
    std::memcpy(key.key_id.data(), decoded->data() + 2, 8);
    std::memcpy(key.key.data(), decoded->data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    auto lines = lines_of(unwrap(text));
    if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
        lines[2].rfind(kTrustedPrefix, 0) != 0)
        return make_error("the update signature is not a minisign signature file");
    auto first = base64_decode(trim(lines[1]));
    // 74 bytes is the 2-byte algorithm tag, the 8-byte key id and the 64-byte signature.
    if (!first || first->size() != 74)
        return make_error("the update signature line has the wrong length");
    Signature signature;
    if (first->compare(0, 2, "ED") == 0)
        signature.prehashed = true;
    else if (first->compare(0, 2, "Ed") == 0)
        signature.prehashed = false;
    else
        return make_error("the update signature uses an unknown algorithm");
    std::memcpy(signature.key_id.data(), first->data() + 2, 8);
    std::memcpy(signature.signature.data(), first->data() + 10, 64);
    // The comment is kept without its prefix, exactly as the rest of the line reads, because the
    // global signature covers those bytes.
    signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());
    auto global = base64_decode(trim(lines[3]));
    if (!global || global->size() != 64)
        return make_error("the update signature's comment signature has the wrong length");
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

namespace {

Status check_signatures(const unsigned char* signed_bytes, std::size_t signed_length, const Signature& signature,
                        const PublicKey& key) {
    // The key id is compared first, so a package signed with another key is reported as such
    // rather than as a bad signature.
    if (signature.key_id != key.key_id)
        return make_error("the update package was signed with another key");
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_length, key.key.data()) != 0)
        return make_error("the update package's signature does not verify");
    // Success needs both signatures to hold; the trusted comment check repeats the key id test.
    return verify_trusted_comment(signature, key);
}

}  // namespace

Status verify_trusted_comment(const Signature& signature, const PublicKey& key) {
    if (!sodium_ready())
        return make_error("the signature library cannot start");
    if (signature.key_id != key.key_id)
        return make_error("the update package was signed with another key");
    // The signed message is the 64 signature bytes followed by the comment text, built in one
    // buffer for a single verify call.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                    key.key.data()) != 0)
        return make_error("the update signature's trusted comment does not verify");
    return ok_status();
}

Status verify_bytes(std::string_view bytes, const Signature& signature, const PublicKey& key) {
    if (!sodium_ready())
        return make_error("the signature library cannot start");
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (!signature.prehashed)
        return check_signatures(data, bytes.size(), signature, key);
    // For "ED" signatures, the signed message is the unkeyed 64-byte BLAKE2b hash of the bytes,
    // not the bytes themselves.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data, bytes.size(), nullptr, 0);
    return check_signatures(hash.data(), hash.size(), signature, key);
}

Status verify_file(const std::filesystem::path& path, const Signature& signature, const PublicKey& key) {
    if (!sodium_ready())
        return make_error("the signature library cannot start");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return make_error("cannot read the downloaded update package");
    // Legacy signatures need the whole file in memory, so its size is checked against
    // kMaxLegacyBytes before the buffer is allocated.
    if (!signature.prehashed) {
        std::error_code ec;
        auto size = std::filesystem::file_size(path, ec);
        if (ec || size > kMaxLegacyBytes)
            return make_error("the update package is too large for a signature over the whole file");
        std::string bytes(static_cast<std::size_t>(size), '\0');
        file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return verify_bytes(bytes, signature, key);
    }
    crypto_generichash_state state;
    // Prehashed files are streamed through an incremental hash in 64 KiB reads, so the file's size
    // has no memory limit.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read stops short and sets eof, but gcount still reports the partial chunk,
        // which is hashed before the loop ends.
        if (auto got = file.gcount(); got > 0)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                      static_cast<unsigned long long>(got));
    }
    // bad() separates a read error from the normal end of file, which sets only eof and fail.
    if (file.bad())
        return make_error("cannot read the downloaded update package");
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return check_signatures(hash.data(), hash.size(), signature, key);
}

}  // namespace lumecta::plugins::updater
