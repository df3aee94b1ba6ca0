#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common_result.h"

// The receiving half of the request-signing rule: the client sends every member it
// hashed except the secret, so the service rebuilds the same canonical string from
// the received members plus its own copy of the secret and compares the digests.
namespace lumecta::service {

using SignedMembers = std::map<std::string, std::string>;

// Entries sorted by key in byte order (std::map's order), joined as key=value with
// "&" between entries; nothing is escaped or trimmed.
std::string canonical_string(const SignedMembers& entries);

// SHA-256 (lower-case hex) of the canonical string of `members` plus `secret`
// under the key "secret". A member called "sign" is left out, and a received
// member called "secret" is replaced by the real secret.
std::string compute_sign(const SignedMembers& members, std::string_view secret);

// Decimal text of a JSON number as the signer writes it: the shortest form that
// reads back to the same double, positional, without a fraction when whole.
std::string number_text(double value);

// Turns a received body into the member map: strings as they are, numbers as
// number_text. Anything else cannot have come from the signer and is an error.
Result<SignedMembers> members_of(const nlohmann::json& body);

enum class NonceOutcome { fresh, replayed, full };

// Where the nonces of accepted requests are remembered: in this process, or in a
// database that every instance of the service shares. A failure means the memory
// could not be asked (a database out of reach); the request is then not served.
class ReplayMemory {
public:
    virtual ~ReplayMemory() = default;
    // Records the nonce when it is fresh; `keep_until` is the last second at which a
    // request carrying it could still pass the time stamp check.
    virtual Result<NonceOutcome> check(const std::string& nonce, std::int64_t now, std::int64_t keep_until) = 0;
};

// Remembers nonces that passed the signature check for as long as their timestamp
// could still be accepted, so that a captured request cannot be sent again.
class NonceCache final : public ReplayMemory {
public:
    NonceCache(std::int64_t window_seconds, std::size_t capacity);
    using Outcome = NonceOutcome;
    // Records the nonce when it is fresh.
    Outcome remember(const std::string& nonce, std::int64_t now);
    Result<NonceOutcome> check(const std::string& nonce, std::int64_t now, std::int64_t keep_until) override;
    std::size_t size() const;

private:
    Outcome remember_until(const std::string& nonce, std::int64_t now, std::int64_t keep_until);
    void forget_expired(std::int64_t now);

    std::int64_t m_window;
    std::size_t m_capacity;
    std::int64_t m_last_sweep = 0;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::int64_t> m_expiry;
};

struct SignatureCheck {
    bool accepted = false;
    // The replay memory could not be asked; `message` says why (for the log only).
    bool unavailable = false;
    std::string message;  // why the request was refused; empty when accepted
    SignedMembers members;
};

// The client's nonce is 24 bytes in standard Base64: a 32-bit sub-second count, the
// 64-bit Unix second it was made (both little-endian), then 12 random bytes. Only
// that exact form is taken, with its second inside the timestamp window: the
// canonical string does not escape its values, so a looser nonce could swallow the
// member after it (nonce = N + "&os_arch=x86_64" with os_arch removed hashes the
// same) and pass as fresh.
bool is_client_nonce(std::string_view nonce, std::int64_t now, std::int64_t window_seconds);
// A nonce of that form made at the given second, for callers that sign like the client.
std::string client_nonce(std::int64_t seconds);

// The whole check in its fixed order: well-formed members, the digest, the time
// stamp window, and only then the nonce, so that forged requests cannot fill the
// replay cache.
SignatureCheck check_signed_body(const nlohmann::json& body, std::string_view secret,
                                 std::int64_t now, std::int64_t window_seconds,
                                 ReplayMemory& nonces);

}  // namespace lumecta::service
