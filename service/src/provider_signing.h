#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common_result.h"

// The signing schemes of the recognition providers. The service uses them to
// authorise a request; the provider stand-ins use the same definitions to check it.
namespace lumecta::service {

// Youdao (signType v3): the text that stands for the picture in the signature is
// the picture's Base64 itself when it has at most 20 characters, otherwise its
// first 10 characters, its length in decimal and its last 10 characters.
std::string youdao_input(std::string_view image_base64);
// SHA-256 hex of appKey + input + salt + curtime + appSecret.
std::string youdao_sign(std::string_view app_key, std::string_view input, std::string_view salt,
                        std::string_view curtime, std::string_view app_secret);

// iFlytek HMAC-SHA256 request signing: the signed lines are "host: H", "date: D",
// the request line and, for the formula API, "digest: G", joined by LF.
std::string xunfei_signature_origin(std::string_view host, std::string_view date,
                                    std::string_view request_line, std::string_view digest);
// Base64 of HMAC-SHA256(api_secret, origin).
std::string xunfei_signature(std::string_view api_secret, std::string_view origin);
// api_key="K", algorithm="hmac-sha256", headers="…", signature="S"
std::string xunfei_authorization(std::string_view api_key, std::string_view signed_headers,
                                 std::string_view signature);

// Tencent Cloud API 3.0 (TC3-HMAC-SHA256): the key chain TC3+SecretKey → date →
// service → "tc3_request", then the hex HMAC of the string to sign.
std::string tc3_signature(std::string_view secret_key, std::string_view date,
                          std::string_view service, std::string_view string_to_sign);

struct Tc3StringToSign {
    std::int64_t timestamp = 0;
    std::string date;
    std::string service;
    std::string hashed_canonical_request;
};
// Splits and checks the four-line form "TC3-HMAC-SHA256", time stamp,
// "<date>/<service>/tc3_request", 64 hex digits.
Result<Tc3StringToSign> parse_tc3_string_to_sign(std::string_view text);

// Splits "https://host:port/path?query" into its parts (no user info, no fragment).
struct UrlParts {
    std::string scheme;
    std::string authority;  // host, with ":port" when the address gives one
    std::string path;       // "/" when the address has none
};
Result<UrlParts> split_url(std::string_view url);

}  // namespace lumecta::service
