#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

// Ed25519 signatures in minisign's file format, checked with libsodium.
//
// A public key is the line "Ed" + 8-byte key id + 32-byte key in Base64, usually
// inside a two-line key file (an untrusted comment, then that line). A signature
// file has four lines: an untrusted comment; Base64 of the algorithm ("ED": the
// signature covers the BLAKE2b-512 hash of the file, "Ed": the file itself), the
// key id and the 64-byte signature; "trusted comment: " and its text; Base64 of a
// second signature over the first signature followed by the trusted comment.
//
// Keys and signatures travel in deployment files and manifests as Base64 of the
// whole file text; both forms are read here.
namespace lumecta::plugins::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// Checks `signature` over the bytes of the file at `path` with `key`: the key id,
// the file's signature and the trusted comment's signature must all hold.
Status verify_file(const std::filesystem::path& path, const Signature& signature, const PublicKey& key);

// The same check over bytes in memory.
Status verify_bytes(std::string_view bytes, const Signature& signature, const PublicKey& key);

// Checks only the key id and the trusted comment's signature, which needs no file:
// the comment can then be trusted before anything is downloaded.
Status verify_trusted_comment(const Signature& signature, const PublicKey& key);

}  // namespace lumecta::plugins::updater
