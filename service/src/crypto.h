#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small wrappers over OpenSSL and libsodium shared by the service and the provider
// stand-ins. Every digest comes back either raw (bytes in a std::string) or as
// lower-case hexadecimal, because the provider schemes mix both.
namespace lumecta::service {

std::string sha256_raw(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string hmac_sha256_raw(std::string_view key, std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
std::string to_hex(std::string_view bytes);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; whitespace is not accepted.
std::optional<std::string> base64_decode(std::string_view text);

// Bytes from the operating system's cryptographic random source (libsodium).
std::string random_bytes(std::size_t count);
// A random version-4 UUID in lower-case 36-character form.
std::string random_uuid();
// Uniform integer in [0, upper) from the cryptographic source.
std::uint32_t random_below(std::uint32_t upper);

// Percent-encoding of everything outside the unreserved set of RFC 3986.
std::string url_encode(std::string_view text);
std::string url_decode(std::string_view text);

// "Tue, 15 Dec 2026 03:00:00 GMT" for the given Unix time.
std::string rfc1123_date(std::int64_t unix_seconds);
std::optional<std::int64_t> parse_rfc1123_date(std::string_view text);
// "2026-12-15" (UTC) for the given Unix time.
std::string utc_ymd(std::int64_t unix_seconds);

// Constant-time comparison for secrets and digests of equal length.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace lumecta::service
