#include "cmds/signing.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include "platform/secure_random.h"
#include "common/base64.h"
#include "common/utf8.h"

// The secret is compiled in as masked pieces by a source generated at build
// time from the deployment file (cmake/parts/signing-secret.cmake). Each record
// is: position, length, the masked bytes, then the masks.
namespace lumecta::cmds::secret_pieces {
extern const unsigned char kPieceTable[];
extern const std::size_t kPieceTableSize;
extern const std::size_t kSecretLength;
}  // namespace lumecta::cmds::secret_pieces

namespace lumecta::cmds {

namespace {

constexpr std::string_view kSecretKey = "secret";
constexpr std::string_view kSignKey = "sign";

// `secret` and `sign` from the input or the device description are ignored:
// the receiver rebuilds the hash from the members it gets plus its own secret,
// so hashing an outside `secret` or a `sign` that is replaced afterwards would
// make a signature nobody can check.
bool is_reserved_key(std::string_view key) { return key == kSecretKey || key == kSignKey; }

// Overwrites the characters through a volatile pointer so that the compiler
// cannot drop the stores as dead, then empties the string.
void wipe(std::string& text) {
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;
    text.clear();
}

void load_builtin_secret(std::string& out) {
    wipe(out);
    out.resize(secret_pieces::kSecretLength);
    // Read through volatile so that the join cannot be folded into constants
    // holding the plain secret.
    const volatile unsigned char* table = secret_pieces::kPieceTable;
    std::size_t at = 0;
    while (at + 2 <= secret_pieces::kPieceTableSize) {
        const std::size_t position = table[at];
        const std::size_t length = table[at + 1];
        const std::size_t masked = at + 2;
        const std::size_t masks = masked + length;
        for (std::size_t i = 0; i < length && position + i < out.size(); ++i)
            out[position + i] = static_cast<char>(table[masked + i] ^ table[masks + i]);
        at = masks + length;
    }
}

// ---- SHA-256 ----

// The digest's description, fetched from OpenSSL once: a fetch per signature
// would cost more than the hashing of a short text itself.
const EVP_MD* sha256_method() {
    static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

// ---- JSON reading: only the top-level string and number members matter ----

// A SAX reader that keeps the string and number members of a top-level object
// and skips everything nested, so no document tree is built for large inputs.
class TopLevelMembers final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TopLevelMembers(std::map<std::string, std::string>& work) : m_work(work) {}

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t value) override {
        return number(static_cast<double>(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        return number(static_cast<double>(value));
    }
    bool number_float(number_float_t value, const string_t&) override {
        // The reader turns numbers beyond the double range into infinity; such
        // a number has no decimal text, so the input is refused as a whole.
        if (!std::isfinite(value)) {
            m_error = "make_signature: the input holds a number outside the range of a double";
            return false;
        }
        return number(value);
    }
    bool string(string_t& value) override {
        if (m_depth == 0)
            return not_an_object();
        if (m_depth == 1)
            assign(std::move(value));
        return true;
    }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override {
        ++m_depth;
        return true;
    }
    bool key(string_t& value) override {
        if (m_depth == 1)
            m_key = std::move(value);
        return true;
    }
    bool end_object() override {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override {
        if (m_depth == 0)
            return not_an_object();
        ++m_depth;
        return true;
    }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
        if (m_error.empty())
            m_error = "make_signature: the input is not valid JSON (syntax error at byte " +
                      std::to_string(position) + ")";
        return false;
    }

    const std::string& error() const { return m_error; }

private:
    // Members of nested objects and arrays are skipped; a scalar as the whole
    // document is not an object.
    bool scalar() {
        if (m_depth == 0)
            return not_an_object();
        return true;
    }
    bool number(double value) {
        if (m_depth == 0)
            return not_an_object();
        if (m_depth == 1)
            assign(format_number(value));
        return true;
    }
    bool not_an_object() {
        m_error = "make_signature: the input must be a JSON object";
        return false;
    }
    void assign(std::string value) {
        if (is_reserved_key(m_key))
            return;
        m_work.insert_or_assign(m_key, std::move(value));
    }

    std::map<std::string, std::string>& m_work;
    std::string m_key;
    std::string m_error;
    int m_depth = 0;
};

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // Runs of characters that need no escape are copied in one go.
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    out.append(text, run_start, text.size() - run_start);
    out.push_back('"');
}

// Wipes and removes the map's secret entry when asked, or at the latest when
// the signing ends by any path.
class SecretEntryWiper {
public:
    explicit SecretEntryWiper(std::map<std::string, std::string>& work) : m_work(work) {}
    SecretEntryWiper(const SecretEntryWiper&) = delete;
    SecretEntryWiper& operator=(const SecretEntryWiper&) = delete;
    ~SecretEntryWiper() { now(); }

    void now() {
        const auto entry = m_work.find(std::string(kSecretKey));
        if (entry == m_work.end())
            return;
        wipe(entry->second);
        m_work.erase(entry);
    }

private:
    std::map<std::string, std::string>& m_work;
};

struct Moment {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
};

std::optional<Moment> read_clock(const SigningSources& sources) {
    const auto since_epoch = sources.now().time_since_epoch();
    if (since_epoch < std::chrono::system_clock::duration::zero())
        return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return Moment{static_cast<std::uint64_t>(seconds.count()),
                  static_cast<std::uint32_t>(nanoseconds.count())};
}

constexpr const char* kClockError = "make_signature: the system clock is set before 1970-01-01";

}  // namespace

std::string format_number(double value) {
    // Shortest round-trip digits in scientific form ("d.ddde+XX"), then moved
    // into positional notation here because the fixed form of to_chars would
    // not be the shortest for very large or small values.
    char buffer[64];
    const auto converted = std::to_chars(buffer, buffer + sizeof buffer, value,
                                         std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(converted.ptr - buffer));

    std::string out;
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e_at = text.find('e');
    std::string digits;
    for (const char ch : text.substr(0, e_at))
        if (ch != '.')
            digits.push_back(ch);
    int exponent = 0;
    std::string_view exponent_text = text.substr(e_at + 1);
    if (exponent_text.front() == '+')
        exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // The decimal point sits after `point` digits of `digits`.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

std::string canonical_string(const std::map<std::string, std::string>& entries) {
    std::size_t size = 0;
    for (const auto& [key, value] : entries)
        size += key.size() + value.size() + 2;
    std::string out;
    // One allocation of the exact size: the text may hold the secret and must
    // not leave stale copies behind in abandoned buffers.
    out.reserve(size);
    for (const auto& [key, value] : entries) {
        if (!out.empty())
            out.push_back('&');
        out += key;
        out.push_back('=');
        out += value;
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    const EVP_MD* method = sha256_method();
    // OpenSSL only fails here without memory or without its default provider;
    // neither leaves a way to sign, and a wrong digest must never go out.
    if (method == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, method, nullptr) != 1 ||
        size != 32)
        throw std::runtime_error("SHA-256 is not available");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (std::size_t i = 0; i < 32; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    return hex;
}

std::string make_nonce(std::uint64_t seconds, std::uint32_t nanoseconds,
                       std::span<const std::uint8_t, 12> random) {
    std::array<char, 24> bytes{};
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((nanoseconds >> (8 * i)) & 0xFF);
    for (int i = 0; i < 8; ++i)
        bytes[4 + i] = static_cast<char>((seconds >> (8 * i)) & 0xFF);
    std::memcpy(bytes.data() + 12, random.data(), random.size());
    return base64_encode(std::string_view(bytes.data(), bytes.size()));
}

std::size_t signing_secret_length() { return secret_pieces::kSecretLength; }

SigningSources system_signing_sources() {
    return SigningSources{
        [] { return std::chrono::system_clock::now(); },
        [](std::span<std::uint8_t> out) { return platform::fill_secure_random(out); },
        load_builtin_secret,
    };
}

Result<std::string> make_signature(std::string_view json_text,
                                   const std::map<std::string, std::string>& device_description) {
    static const SigningSources sources = system_signing_sources();
    return make_signature(json_text, device_description, sources);
}

Result<std::string> make_signature(std::string_view json_text,
                                   const std::map<std::string, std::string>& device_description,
                                   const SigningSources& sources) {
    const auto moment = read_clock(sources);
    if (!moment)
        return make_error(kClockError);

    // The nonce reads the clock again for its own time fields.
    const auto nonce_moment = read_clock(sources);
    if (!nonce_moment)
        return make_error(kClockError);
    std::array<std::uint8_t, 12> random{};
    if (auto filled = sources.fill_random(random); !filled)
        return make_error("make_signature: " + filled.error());

    std::map<std::string, std::string> work;
    // The secret entry is filled in place so that its only copy lives in this
    // map (and in the canonical text), both wiped on every way out.
    SecretEntryWiper wipe_secret(work);
    sources.load_secret(work[std::string(kSecretKey)]);
    work.insert_or_assign("timestamp", std::to_string(moment->seconds));
    work.insert_or_assign("nonce", make_nonce(nonce_moment->seconds, nonce_moment->nanoseconds, random));
    // Device facts come from the system and might not be valid UTF-8; they are
    // repaired before hashing so that the text sent is the text hashed.
    for (const auto& [key, value] : device_description)
        if (!is_reserved_key(key))
            work.insert_or_assign(to_valid_utf8(key), to_valid_utf8(value));

    TopLevelMembers reader(work);
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &reader);
    } catch (const nlohmann::json::exception&) {
        // The reader reports through parse_error; this only guards the rest.
        // The library's own message quotes the input, so it is not passed on.
        parsed = false;
    }
    if (!parsed)
        return make_error(reader.error().empty() ? "make_signature: the input is not valid JSON"
                                                 : reader.error());

    std::string canonical = canonical_string(work);
    std::string sign = sha256_hex(canonical);
    wipe(canonical);
    wipe_secret.now();
    work.insert_or_assign(std::string(kSignKey), std::move(sign));

    std::size_t size = 2;
    for (const auto& [key, value] : work)
        size += key.size() + value.size() + 6;
    std::string out;
    out.reserve(size + size / 8);
    out.push_back('{');
    for (const auto& [key, value] : work) {
        if (out.size() > 1)
            out.push_back(',');
        append_json_string(out, key);
        out.push_back(':');
        append_json_string(out, value);
    }
    out.push_back('}');
    return out;
}

}  // namespace lumecta::cmds
