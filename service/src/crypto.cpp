/*
 * Wraps OpenSSL digests and HMAC and libsodium's base64 and random source in std::string helpers,
 * and adds hex, percent-encoding and UTC date formatting. Digests are computed into a stack buffer
 * and returned as raw bytes; each hex variant just passes that result through to_hex. Only the
 * random helpers call ensure_sodium first, so libsodium is initialised before any draw. The date
 * helpers use gmtime_r and timegm, so results do not depend on the local time zone.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace lumecta::service {

namespace {

// Indexed by a nibble from 0 to 15, so it yields lower-case hex; url_encode upper-cases what it
// takes from here.
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::array<const char*, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                  "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Throws std::runtime_error rather than returning, so random_bytes, random_uuid and random_below
// can throw.
void ensure_sodium() {
    // sodium_init is idempotent and thread-safe; a failure means no random source.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::string sha256_raw(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest sets length to the digest size, 32 for SHA-256, so the returned string holds
    // exactly 32 raw bytes.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256_raw(data)); }

std::string hmac_sha256_raw(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
    return to_hex(hmac_sha256_raw(key, data));
}

std::string to_hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // High nibble first: byte 0xA7 becomes "a7", and the output is always twice the input
        // length.
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0x0f]);
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    // The size libsodium asks for includes the final NUL it writes.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      kVariant);
    // Drops the NUL that libsodium wrote, so 3 input bytes give exactly 4 characters.
    out.pop_back();
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // libsodium checks the alphabet, the padding and that the bits after the
    // last byte are zero; it must also have read the whole text.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    // length is the decoded size, which trims the slack: "QQ==" decodes into a 6-byte buffer and
    // keeps 1 byte.
    out.resize(length);
    return out;
}

std::string random_bytes(std::size_t count) {
    ensure_sodium();
    std::string out(count, '\0');
    randombytes_buf(out.data(), count);
    return out;
}

std::string random_uuid() {
    std::string bytes = random_bytes(16);
    // Sets the version nibble to 4 and the top variant bits to 10, as a version-4 UUID requires.
    bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
    std::string hex = to_hex(bytes);
    // Splits the 32 hex characters into groups of 8-4-4-4-12.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::uint32_t random_below(std::uint32_t upper) {
    ensure_sodium();
    return randombytes_uniform(upper);
}

std::string url_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // Upper-case escapes such as "%2F"; a space becomes "%20", never "+".
            out.push_back(static_cast<char>(std::toupper(kHexDigits[c >> 4])));
            out.push_back(static_cast<char>(std::toupper(kHexDigits[c & 0x0f])));
        }
    }
    return out;
}

std::string url_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Decodes '+' as a space, form-style, although url_encode writes '+' as "%2B".
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size()) {
            auto nibble = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            int hi = nibble(text[i + 1]);
            int lo = nibble(text[i + 2]);
            // An invalid digit keeps the '%' as is and continues with the next character, so "%zz"
            // stays "%zz".
            if (hi < 0 || lo < 0) {
                out.push_back(c);
                continue;
            }
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string rfc1123_date(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    // Names come from the fixed English tables, not the locale; tm_year counts from 1900.
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kDayNames[tm.tm_wday], tm.tm_mday, kMonthNames[tm.tm_mon], tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::optional<std::int64_t> parse_rfc1123_date(std::string_view text) {
    std::tm tm{};
    // Copied because strptime needs a NUL-terminated string and a string_view may not end in one.
    std::string copy(text);
    const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // The whole text must match the format; any trailing character gives nullopt, and timegm reads
    // the fields as UTC.
    if (end == nullptr || *end != '\0') return std::nullopt;
    return static_cast<std::int64_t>(timegm(&tm));
}

std::string utc_ymd(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[48];
    // tm_mon counts months from 0, hence the +1.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    return buffer;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // Returns early on a size mismatch, so the timing can reveal only the length; equal-length
    // contents go through CRYPTO_memcmp.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lumecta::service
