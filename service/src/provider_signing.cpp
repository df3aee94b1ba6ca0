/*
 * Builds the request signatures of three recognition providers and checks the inputs that go into
 * them. Each function is pure string work: it joins fields in a fixed order, then hashes or HMACs
 * them through crypto.h. Youdao signs a shortened picture text with SHA-256, iFlytek signs
 * LF-joined header lines with Base64 HMAC-SHA256, and TC3 signs through a four-step HMAC key
 * chain. The parsing helpers, parse_tc3_string_to_sign and split_url, split and validate strings
 * without changing them.
 */
#include "provider_signing.h"

#include <charconv>

#include "crypto.h"

namespace lumecta::service {

std::string youdao_input(std::string_view image_base64) {
    // A 25-character Base64 becomes its first 10 characters, then "25", then its last 10: 22
    // characters in all.
    if (image_base64.size() <= 20) return std::string(image_base64);
    return std::string(image_base64.substr(0, 10)) + std::to_string(image_base64.size()) +
           std::string(image_base64.substr(image_base64.size() - 10));
}

std::string youdao_sign(std::string_view app_key, std::string_view input, std::string_view salt,
                        std::string_view curtime, std::string_view app_secret) {
    std::string text;
    // The fields are joined with no separators, so the order alone decides the signature.
    text.append(app_key).append(input).append(salt).append(curtime).append(app_secret);
    return sha256_hex(text);
}

std::string xunfei_signature_origin(std::string_view host, std::string_view date,
                                    std::string_view request_line, std::string_view digest) {
    std::string origin = "host: ";
    origin.append(host).append("\ndate: ").append(date).append("\n").append(request_line);
    // With an empty digest the origin has three lines and no trailing LF.
    if (!digest.empty()) origin.append("\ndigest: ").append(digest);
    return origin;
}

std::string xunfei_signature(std::string_view api_secret, std::string_view origin) {
    // The raw HMAC bytes are Base64-encoded, not hex.
    return base64_encode(hmac_sha256_raw(api_secret, origin));
}

std::string xunfei_authorization(std::string_view api_key, std::string_view signed_headers,
                                 std::string_view signature) {
    std::string out = "api_key=\"";
    out.append(api_key)
        .append("\", algorithm=\"hmac-sha256\", headers=\"")
        .append(signed_headers)
        .append("\", signature=\"")
        .append(signature)
        .append("\"");
    return out;
}

std::string tc3_signature(std::string_view secret_key, std::string_view date,
                          std::string_view service, std::string_view string_to_sign) {
    // Each raw HMAC becomes the key of the next step, and only the last step is hex-encoded.
    std::string secret_date = hmac_sha256_raw("TC3" + std::string(secret_key), date);
    std::string secret_service = hmac_sha256_raw(secret_date, service);
    std::string secret_signing = hmac_sha256_raw(secret_service, "tc3_request");
    return hmac_sha256_hex(secret_signing, string_to_sign);
}

namespace {

bool all_of_class(std::string_view text, bool (*pred)(char)) {
    for (char c : text) {
        if (!pred(c)) return false;
    }
    // Empty text fails, so every field checked this way must also be non-empty.
    return !text.empty();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_service_char(char c) { return (c >= 'a' && c <= 'z') || is_digit(c); }

bool is_ymd(std::string_view text) {
    // Only the shape is checked, not the calendar: a month of "99" passes.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    return all_of_class(text.substr(0, 4), is_digit) && all_of_class(text.substr(5, 2), is_digit) &&
           all_of_class(text.substr(8, 2), is_digit);
}

}  // namespace

Result<Tc3StringToSign> parse_tc3_string_to_sign(std::string_view text) {
    std::string_view lines[4];
    std::size_t start = 0;
    // The first three lines must end in LF and the fourth must not contain one, so a trailing LF
    // is refused. A CR before an LF stays inside its line and then fails the later checks.
    for (int i = 0; i < 4; ++i) {
        std::size_t end = text.find('\n', start);
        if (i < 3) {
            if (end == std::string_view::npos) return make_error("string to sign must have four lines");
            lines[i] = text.substr(start, end - start);
            start = end + 1;
        } else {
            if (end != std::string_view::npos) return make_error("string to sign must have four lines");
            lines[i] = text.substr(start);
        }
    }
    if (lines[0] != "TC3-HMAC-SHA256") return make_error("string to sign must use TC3-HMAC-SHA256");
    Tc3StringToSign parsed;
    // At most 12 digits keeps the value well inside int64, so the result of from_chars needs no
    // check.
    if (!all_of_class(lines[1], is_digit) || lines[1].size() > 12)
        return make_error("string to sign has a malformed time stamp");
    std::from_chars(lines[1].data(), lines[1].data() + lines[1].size(), parsed.timestamp);
    std::string_view scope = lines[2];
    const std::string_view suffix = "/tc3_request";
    // A scope of 26 characters yields the service from position 11, with 26 - 11 - 12 = 3
    // characters. The minimum of 23 allows an empty service, which the check below then refuses.
    if (scope.size() < 11 + suffix.size() || scope.substr(scope.size() - suffix.size()) != suffix ||
        scope[10] != '/')
        return make_error("string to sign has a malformed credential scope");
    parsed.date = std::string(scope.substr(0, 10));
    parsed.service = std::string(scope.substr(11, scope.size() - 11 - suffix.size()));
    if (!is_ymd(parsed.date) || !all_of_class(parsed.service, is_service_char))
        return make_error("string to sign has a malformed credential scope");
    // Uppercase hex digits are refused.
    if (lines[3].size() != 64 || !all_of_class(lines[3], is_lower_hex_char))
        return make_error("string to sign has a malformed request hash");
    parsed.hashed_canonical_request = std::string(lines[3]);
    return parsed;
}

Result<UrlParts> split_url(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return make_error("address has no scheme: " + std::string(url));
    UrlParts parts;
    parts.scheme = std::string(url.substr(0, scheme_end));
    std::string_view rest = url.substr(scheme_end + 3);
    // The authority runs up to the first '/', '?' or '#', and keeps a port and any user info.
    std::size_t path_start = rest.find_first_of("/?#");
    parts.authority = std::string(rest.substr(0, path_start));
    if (parts.authority.empty()) return make_error("address has no host: " + std::string(url));
    if (path_start == std::string_view::npos || rest[path_start] != '/') {
        parts.path = "/";
    } else {
        std::string_view path = rest.substr(path_start);
        // The query and the fragment are dropped from the path.
        parts.path = std::string(path.substr(0, path.find_first_of("?#")));
    }
    return parts;
}

}  // namespace lumecta::service
