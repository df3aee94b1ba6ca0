// Fuzzes the strict Base64 decoder: whatever it accepts must encode back to
// exactly the same text (one accepted encoding per byte sequence), and every
// byte sequence must survive an encode/decode round trip.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/files/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto decoded = lumecta::files::base64_decode(text)) {
        if (lumecta::files::base64_encode(*decoded) != text)
            std::abort();
    }

    const auto encoded = lumecta::files::base64_encode(text);
    if (encoded.size() != lumecta::files::base64_encoded_size(size))
        std::abort();
    const auto back = lumecta::files::base64_decode(encoded);
    if (!back || *back != text)
        std::abort();
    return 0;
}
