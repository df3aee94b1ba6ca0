#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumecta::cmds {

// Where a signing gets its time, random bytes and secret. The command uses the
// system clock, the operating system's random source and the secret built into
// the program; tests give fixed ones so that results can be predicted.
struct SigningSources {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<Status(std::span<std::uint8_t>)> fill_random;
    // Writes the secret into `out` (replacing its content). The caller wipes
    // `out` once the digest is made.
    std::function<void(std::string& out)> load_secret;
};

// The real clock, the system random source and the built-in secret.
SigningSources system_signing_sources();

// Signs one request body for the own service. `json_text` must be the text of
// one JSON object; its string and number members are merged over the generated
// `timestamp` and `nonce` and the device description, the whole map (with the
// secret) is hashed into `sign`, and the answer is the compact JSON text of the
// map without the secret, every value a string.
Result<std::string> make_signature(std::string_view json_text,
                                   const std::map<std::string, std::string>& device_description);

Result<std::string> make_signature(std::string_view json_text,
                                   const std::map<std::string, std::string>& device_description,
                                   const SigningSources& sources);

// The pieces of the signature, public so that tests and benchmarks can check
// each step on its own.

// The shortest decimal text that reads back to `value`, in positional notation
// without exponent and without a fractional part for whole values
// (3 -> "3", 2.5 -> "2.5", 1e21 -> "1000000000000000000000", 1e-7 -> "0.0000001").
// `value` must be finite.
std::string format_number(double value);

// key=value pairs joined with `&`, in ascending byte order of the keys, with no
// escaping of any kind.
std::string canonical_string(const std::map<std::string, std::string>& entries);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The 32-character nonce for a moment given as seconds and nanoseconds since
// 1970: Base64 of the nanoseconds (32-bit little-endian), the seconds (64-bit
// little-endian) and the 12 random bytes.
std::string make_nonce(std::uint64_t seconds, std::uint32_t nanoseconds,
                       std::span<const std::uint8_t, 12> random);

// Length of the built-in secret.
std::size_t signing_secret_length();

}  // namespace lumecta::cmds
