/*
 * Creates development signing keys and signatures in minisign's text formats with libsodium, and
 * keeps the tool's own secret key as JSON. make_key_pair makes an Ed25519 pair and a random 8-byte
 * key id. It returns the secret as JSON and the public key as a Base64-wrapped minisign public key
 * file. sign reads that JSON back and signs the BLAKE2b-512 hash of the bytes. It then signs that
 * signature together with the trusted comment, and wraps both in a Base64-wrapped signature file.
 */
#include "signer.h"

#include <array>
#include <cctype>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace lumecta::update_tool {
namespace {

std::string base64(const void* data, std::size_t length) {
    // The encoded length counts a terminating NUL, so the buffer is trimmed at the first NUL to
    // keep only the Base64 characters.
    std::string out(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), length,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
}

std::string base64(const std::string& text) { return base64(text.data(), text.size()); }

std::vector<unsigned char> unbase64(const std::string& text) {
    // Decoded data is never longer than its Base64 text, so text.size() bytes always suffice;
    // length then gives the real count.
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.c_str(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("the key file is damaged");
    out.resize(length);
    return out;
}

std::string hex(const unsigned char* data, std::size_t length) {
    // bin2hex also writes a terminating NUL, hence the extra byte that pop_back drops; 8 bytes
    // give 16 hex digits.
    std::string out(length * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, length);
    out.pop_back();
    return out;
}

void ensure_sodium() {
    // sodium_init returns 1 when libsodium is already initialized, so calling this before every
    // operation is fine; only a negative result fails.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

}  // namespace

KeyPair make_key_pair() {
    ensure_sodium();
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    std::array<unsigned char, 8> key_id{};
    crypto_sign_keypair(public_key.data(), secret_key.data());
    randombytes_buf(key_id.data(), key_id.size());

    nlohmann::json secret = {
        {"warning", "DEVELOPMENT KEY for the local update server only. Never sign a release with it."},
        {"key_id", hex(key_id.data(), key_id.size())},
        {"secret_key", base64(secret_key.data(), secret_key.size())},
    };
    // Key ids are shown as upper-case hex of the little-endian number.
    std::string id_text;
    // Bytes are read last to first, so id bytes 01 02 03 04 05 06 07 08 give the text
    // 0807060504030201.
    for (int i = 7; i >= 0; --i)
        id_text += hex(&key_id[static_cast<std::size_t>(i)], 1);
    for (auto& c : id_text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The public key payload is the "Ed" tag, the 8 raw id bytes and the 32-byte public key, 42
    // bytes in all.
    std::string line = "Ed";
    line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    line.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    std::string key_file = "untrusted comment: minisign public key " + id_text + "\n" + base64(line) + "\n";
    return KeyPair{secret.dump(2) + "\n", base64(key_file)};
}

std::string sign(const std::string& secret_file, const std::string& bytes, const std::string& trusted_comment) {
    ensure_sodium();
    // With exceptions turned off, malformed text parses to a discarded value, and is_object
    // rejects it.
    auto key = nlohmann::json::parse(secret_file, nullptr, false);
    if (!key.is_object() || !key.contains("secret_key") || !key.contains("key_id"))
        throw std::runtime_error("the key file is damaged");
    auto secret = unbase64(key["secret_key"].get<std::string>());
    std::string id_hex = key["key_id"].get<std::string>();
    std::array<unsigned char, 8> key_id{};
    std::size_t id_length = 0;
    // The secret must be exactly 64 bytes and the id exactly 8 bytes; hex2bin fails if the hex
    // would decode to more than 8.
    if (secret.size() != crypto_sign_SECRETKEYBYTES ||
        sodium_hex2bin(key_id.data(), key_id.size(), id_hex.c_str(), id_hex.size(), nullptr, &id_length, nullptr) != 0 ||
        id_length != 8)
        throw std::runtime_error("the key file is damaged");

    // The data is signed through a 64-byte BLAKE2b hash rather than directly, which is what the
    // "ED" tag below declares.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret.data());

    // The global signature covers the file signature followed by the trusted comment, so the
    // comment cannot be changed without detection.
    std::string global_message(reinterpret_cast<const char*>(signature.data()), signature.size());
    global_message += trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret.data());

    std::string line = "ED";
    line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    // The file has four lines: the untrusted comment, the signature payload, the trusted comment
    // and the global signature.
    std::string file = "untrusted comment: signature from lumecta-update-tool\n" + base64(line) +
                       "\ntrusted comment: " + trusted_comment + "\n" + base64(global.data(), global.size()) + "\n";
    return base64(file);
}

}  // namespace lumecta::update_tool
