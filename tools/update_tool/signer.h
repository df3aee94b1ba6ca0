#pragma once

#include <string>

// Signing for the local update server (development only): a key pair and
// signatures in minisign's formats, as the app's updater reads them.
namespace lumecta::update_tool {

struct KeyPair {
    // This tool's own secret key file: JSON with a warning, the key id (hex) and the
    // Ed25519 secret key (Base64).
    std::string secret_file;
    // Base64 of a minisign public key file, the form of `update_public_key`.
    std::string public_key;
};

KeyPair make_key_pair();

// Base64 of a minisign signature file ("ED": over the BLAKE2b-512 hash) of
// `bytes`, made with the secret key file's key. Throws std::runtime_error when the
// key file is damaged.
std::string sign(const std::string& secret_file, const std::string& bytes, const std::string& trusted_comment);

}  // namespace lumecta::update_tool
