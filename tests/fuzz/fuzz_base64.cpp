// Fuzzes the strict Base64 decoder: whatever it accepts must encode back to
// exactly the same text (one accepted encoding per byte sequence), and every
// byte sequence must survive an encode/decode round trip.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto decoded = lumecta::base64_decode(text)) {
        if (lumecta::base64_encode(*decoded) != text)
            std::abort();
    }

    // Without required padding, an accepted text is the encoding with its
    // padding taken off, or the encoding itself.
    if (const auto decoded = lumecta::base64_decode(text, lumecta::Base64Padding::Optional)) {
        const auto canonical = lumecta::base64_encode(*decoded);
        const auto unpadded = canonical.substr(0, canonical.find('='));
        if (canonical != text && unpadded != text)
            std::abort();
    }

    const auto encoded = lumecta::base64_encode(text);
    if (encoded.size() != lumecta::base64_encoded_size(size))
        std::abort();
    const auto back = lumecta::base64_decode(encoded);
    if (!back || *back != text)
        std::abort();
    return 0;
}
