/*
 * Rebuilds and checks the client's request signature. members_of turns the JSON body into a sorted
 * string map, compute_sign hashes its canonical string with the secret added, and
 * check_signed_body runs the whole check: members, digest, time stamp, nonce form, and last the
 * replay memory. NonceCache is the in-process replay memory. It keeps each accepted nonce with its
 * last useful second under one mutex, and drops expired entries in a sweep that runs at most once
 * per distinct second. client_nonce builds nonces of the form that is_client_nonce accepts.
 */
#include "canonical.h"

#include <charconv>
#include <cmath>

#include "crypto.h"

namespace lumecta::service {

// The map is already sorted, so one pass gives the canonical order. For example {"a":"1","b":"2"}
// gives "a=1&b=2", and an empty map gives an empty string.
std::string canonical_string(const SignedMembers& entries) {
    std::string out;
    bool first = true;
    for (const auto& [key, value] : entries) {
        if (!first) out.push_back('&');
        first = false;
        out.append(key);
        out.push_back('=');
        out.append(value);
    }
    return out;
}

std::string compute_sign(const SignedMembers& members, std::string_view secret) {
    // The copy leaves the caller's map untouched. "secret" then sorts among the other keys by
    // std::map order, not at the end.
    SignedMembers entries = members;
    entries.erase("sign");
    entries["secret"] = std::string(secret);
    return sha256_hex(canonical_string(entries));
}

std::string number_text(double value) {
    // Fixed notation of the largest double takes a few hundred digits, which fits here. On a
    // conversion error the text is "0".
    char buffer[512];
    // With no precision given, to_chars writes the shortest digits that read back to the same
    // double. So 2.0 gives "2" and 0.5 gives "0.5".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

Result<SignedMembers> members_of(const nlohmann::json& body) {
    if (!body.is_object()) return make_error("request body must be a JSON object");
    SignedMembers members;
    for (const auto& [key, value] : body.items()) {
        if (value.is_string()) {
            members[key] = value.get<std::string>();
        } else if (value.is_number()) {
            // Every JSON number, integer or not, goes through double. Its text is then the
            // signer's form and not the received spelling.
            double number = value.get<double>();
            if (!std::isfinite(number)) return make_error("member " + key + " is not a finite number");
            members[key] = number_text(number);
        } else {
            return make_error("signed request members must be strings or numbers (member " +
                              key + ")");
        }
    }
    return members;
}

NonceCache::NonceCache(std::int64_t window_seconds, std::size_t capacity)
    : m_window(window_seconds), m_capacity(capacity) {}

void NonceCache::forget_expired(std::int64_t now) {
    for (auto it = m_expiry.begin(); it != m_expiry.end();) {
        // An entry stays while its keep_until is at or after now. It is removed only once now has
        // passed it.
        if (it->second < now) {
            it = m_expiry.erase(it);
        } else {
            ++it;
        }
    }
    m_last_sweep = now;
}

NonceCache::Outcome NonceCache::remember(const std::string& nonce, std::int64_t now) {
    // A request whose time stamp lies up to one window ahead stays acceptable for two
    // windows from now, so its nonce is kept that long.
    return remember_until(nonce, now, now + 2 * m_window);
}

Result<NonceOutcome> NonceCache::check(const std::string& nonce, std::int64_t now, std::int64_t keep_until) {
    // The in-process memory cannot fail, so its outcome is always returned as a value.
    return remember_until(nonce, now, keep_until);
}

NonceCache::Outcome NonceCache::remember_until(const std::string& nonce, std::int64_t now, std::int64_t keep_until) {
    std::lock_guard lock(m_mutex);
    // A full sweep at most once a second keeps the cost per request constant.
    if (now != m_last_sweep) forget_expired(now);
    auto it = m_expiry.find(nonce);
    // An entry found but already expired counts as unused, because the sweep may not have run yet
    // this second.
    if (it != m_expiry.end() && it->second >= now) return Outcome::replayed;
    // When the cache is at capacity a new nonce is refused as full and is not recorded.
    if (m_expiry.size() >= m_capacity) return Outcome::full;
    m_expiry[nonce] = keep_until;
    return Outcome::fresh;
}

std::size_t NonceCache::size() const {
    std::lock_guard lock(m_mutex);
    return m_expiry.size();
}

namespace {

bool is_lower_hex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

bool is_client_nonce(std::string_view nonce, std::int64_t now, std::int64_t window_seconds) {
    // 32 Base64 characters without padding decode to exactly 24 bytes.
    if (nonce.size() != 32) return false;
    auto bytes = base64_decode(nonce);
    if (!bytes || bytes->size() != 24) return false;
    std::uint64_t seconds = 0;
    // Bytes 4 to 11 hold the second little-endian, so the loop reads from byte 11 down, shifting
    // each byte in.
    for (int i = 11; i >= 4; --i) seconds = (seconds << 8) | static_cast<unsigned char>((*bytes)[i]);
    // Above INT64_MAX the cast would give a negative second, so the nonce is refused first.
    if (seconds > static_cast<std::uint64_t>(INT64_MAX)) return false;
    auto made = static_cast<std::int64_t>(seconds);
    // The window is inclusive at both ends. With now 1000 and a window of 300, seconds 700 to 1300
    // pass.
    return made >= now - window_seconds && made <= now + window_seconds;
}

std::string client_nonce(std::int64_t seconds) {
    std::string bytes = random_bytes(24);
    auto value = static_cast<std::uint64_t>(seconds);
    // Only bytes 4 to 11 are overwritten with the second, lowest byte first. The other bytes keep
    // their random values.
    for (int i = 4; i < 12; ++i, value >>= 8) bytes[i] = static_cast<char>(value & 0xff);
    return base64_encode(bytes);
}

SignatureCheck check_signed_body(const nlohmann::json& body, std::string_view secret,
                                 std::int64_t now, std::int64_t window_seconds,
                                 ReplayMemory& nonces) {
    SignatureCheck check;
    auto members = members_of(body);
    if (!members) {
        check.message = members.error();
        return check;
    }
    const SignedMembers& received = members.value();
    auto sign = received.find("sign");
    // A sign that is not exactly 64 lower-case hex characters is refused before any hashing.
    if (sign == received.end() || sign->second.size() != 64 || !is_lower_hex(sign->second)) {
        check.message = "request signature is missing or malformed";
        return check;
    }
    auto timestamp = received.find("timestamp");
    auto nonce = received.find("nonce");
    if (timestamp == received.end() || nonce == received.end() || nonce->second.empty()) {
        check.message = "request timestamp or nonce is missing";
        return check;
    }
    // The digest is checked before the time stamp is parsed. A forged body is therefore refused
    // without touching the nonce memory.
    if (!equal_in_constant_time(compute_sign(received, secret), sign->second)) {
        check.message = "request signature does not match";
        return check;
    }
    std::int64_t stamp = 0;
    const std::string& stamp_text = timestamp->second;
    auto parsed = std::from_chars(stamp_text.data(), stamp_text.data() + stamp_text.size(), stamp);
    // The whole text must be digits that parse, at most 12 characters, and not negative. Text such
    // as "12x" or "-5" is refused.
    if (parsed.ec != std::errc() || parsed.ptr != stamp_text.data() + stamp_text.size() ||
        stamp_text.size() > 12 || stamp < 0) {
        check.message = "request timestamp is not a whole number of seconds";
        return check;
    }
    if (stamp > now + window_seconds || stamp < now - window_seconds) {
        check.message = "request timestamp is too far from the service clock (stale or future request)";
        return check;
    }
    if (!is_client_nonce(nonce->second, now, window_seconds)) {
        check.message = "request nonce is malformed or not from the time of the request";
        return check;
    }
    // A request whose time stamp lies up to one window ahead stays acceptable for two
    // windows from now, so its nonce is kept that long.
    auto outcome = nonces.check(nonce->second, now, now + 2 * window_seconds);
    if (!outcome) {
        check.unavailable = true;
        check.message = "the replay memory could not be asked: " + outcome.error();
        return check;
    }
    switch (outcome.value()) {
        case NonceOutcome::replayed:
            check.message = "request nonce was already used (replayed request)";
            return check;
        case NonceOutcome::full:
            check.message = "too many requests in the replay window, try again later";
            return check;
        case NonceOutcome::fresh:
            break;
    }
    check.accepted = true;
    // The members are moved only after every check has passed, so a refused check carries an empty
    // map.
    check.members = std::move(members.value());
    return check;
}

}  // namespace lumecta::service
