/*
 * Keeps the local server's access token in a file in the configuration folder. It reuses the token
 * while the file holds a well-formed one, and otherwise makes and saves a new one. Presented
 * tokens are compared with it without stopping early at a difference.
 */
#include "utils/local_server/access_token.h"

#include <array>
#include <cstdint>

#include <openssl/crypto.h>

#include "common/base64.h"
#include "common/text.h"
#include "platform/atomic_file.h"
#include "platform/secure_random.h"
#include "platform/text_file.h"

namespace lumecta::local_server {
namespace {

constexpr std::size_t kTokenBytes = 32;
// 32 bytes encode to 44 Base64 characters ending in one "=", which is stripped, leaving 43.
constexpr std::size_t kTokenLength = 43;

bool is_token_text(std::string_view text) {
    if (text.size() != kTokenLength)
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

}  // namespace

Result<std::string> load_or_create_token(const std::filesystem::path& config_dir) {
    const auto file = config_dir / kTokenFileName;
    // Surrounding blanks, such as the trailing newline the file is written with, are ignored. A
    // missing, unreadable or malformed file falls through to making a new token.
    if (auto text = platform::read_text_file(file); text && is_token_text(trim_ascii_space(*text)))
        return std::string(trim_ascii_space(*text));

    std::array<std::uint8_t, kTokenBytes> bytes{};
    if (auto random = platform::fill_secure_random(bytes); !random)
        return make_error("cannot make an access token: " + random.error());
    std::string token = base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // URL-safe and without padding, so it can be pasted into a header or a command line as it is.
    while (!token.empty() && token.back() == '=')
        token.pop_back();
    for (char& c : token)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    if (auto written = platform::write_file_atomically(file, token + "\n"); !written)
        return make_error("cannot save the access token: " + written.error());
    return token;
}

bool token_matches(std::string_view presented, std::string_view token) {
    // An empty token matches nothing, and the lengths are compared first because CRYPTO_memcmp
    // compares a fixed number of bytes of both.
    if (token.empty() || presented.size() != token.size())
        return false;
    return CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

}  // namespace lumecta::local_server
