#include "cmds/signing.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "platform/secure_random.h"
#include "utils/files/base64.h"
#include "utils/files/utf8.h"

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

// ---- SHA-256 (FIPS 180-4) ----

constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_block(std::array<std::uint32_t, 8>& state, const unsigned char* block) {
    std::array<std::uint32_t, 64> w;
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                                 kRoundConstants[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// Processors with the SHA extensions compute the rounds in hardware, about
// five times faster than the portable code; the choice is made once at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMECTA_SHA256_X86 1

__attribute__((target("sha,sse4.1,ssse3"))) void sha256_blocks_x86(std::array<std::uint32_t, 8>& state,
                                                                   const unsigned char* data,
                                                                   std::size_t blocks) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions keep the state as ABEF and CDGH.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i words[4];
        for (int i = 0; i < 4; ++i)
            words[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                        byte_swap);
        for (int group = 0; group < 16; ++group) {
            if (group >= 4) {
                // W[t..t+3] from W[t-16..t-1], kept as four rotating registers.
                const __m128i w16 = words[group % 4];
                const __m128i w12 = words[(group + 1) % 4];
                const __m128i w8 = words[(group + 2) % 4];
                const __m128i w4 = words[(group + 3) % 4];
                __m128i next = _mm_sha256msg1_epu32(w16, w12);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w4, w8, 4));
                words[group % 4] = _mm_sha256msg2_epu32(next, w4);
            }
            __m128i message = _mm_add_epi32(
                words[group % 4],
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

bool cpu_has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9);
    const bool sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = b & (1u << 29);
    return ssse3 && sse41 && sha;
}
#endif

void sha256_blocks_portable(std::array<std::uint32_t, 8>& state, const unsigned char* data,
                            std::size_t blocks) {
    for (; blocks > 0; --blocks, data += 64)
        sha256_block(state, data);
}

using BlockFunction = void (*)(std::array<std::uint32_t, 8>&, const unsigned char*, std::size_t);

BlockFunction pick_block_function() {
#ifdef LUMECTA_SHA256_X86
    if (cpu_has_sha_extensions())
        return sha256_blocks_x86;
#endif
    return sha256_blocks_portable;
}

std::string sha256_hex_with(std::string_view bytes, BlockFunction blocks) {
    std::array<std::uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 64;
    blocks(state, data, whole);
    data += whole * 64;
    const std::size_t left = bytes.size() % 64;
    // The tail, the 0x80 marker and the 64-bit bit length fill one or two blocks.
    std::array<unsigned char, 128> tail{};
    std::memcpy(tail.data(), data, left);
    tail[left] = 0x80;
    const std::size_t tail_size = left < 56 ? 64 : 128;
    const std::uint64_t bit_length = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tail_size - 1 - i] = static_cast<unsigned char>(bit_length >> (8 * i));
    blocks(state, tail.data(), tail_size / 64);
    // The tail held the end of the hashed text, which may include the secret.
    volatile unsigned char* scrub = tail.data();
    for (std::size_t i = 0; i < tail.size(); ++i)
        scrub[i] = 0;

    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            hex[static_cast<std::size_t>(8 * i + j)] = kHex[(state[i] >> (28 - 4 * j)) & 15];
    return hex;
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
    static const BlockFunction blocks = pick_block_function();
    return sha256_hex_with(bytes, blocks);
}

std::string sha256_hex_portable(std::string_view bytes) {
    return sha256_hex_with(bytes, sha256_blocks_portable);
}

std::string make_nonce(std::uint64_t seconds, std::uint32_t nanoseconds,
                       std::span<const std::uint8_t, 12> random) {
    std::array<char, 24> bytes{};
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((nanoseconds >> (8 * i)) & 0xFF);
    for (int i = 0; i < 8; ++i)
        bytes[4 + i] = static_cast<char>((seconds >> (8 * i)) & 0xFF);
    std::memcpy(bytes.data() + 12, random.data(), random.size());
    return files::base64_encode(std::string_view(bytes.data(), bytes.size()));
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
            work.insert_or_assign(files::to_valid_utf8(key), files::to_valid_utf8(value));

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
