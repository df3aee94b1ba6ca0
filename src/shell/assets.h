#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumecta::shell {

// One file of the view bundle as it is stored in the executable: Brotli-compressed
// and keyed by its path beginning with "/".
struct EmbeddedAsset {
    std::string_view path;
    const unsigned char* data;
    std::size_t compressed_size;
    std::size_t original_size;
};

// The content policy every page is served with: our own scheme, blob:, data: and
// filesystem: content with inline and evaluated script; images also from any
// secure address; scripts only from the bundle and blob: addresses.
extern const char* const kContentSecurityPolicy;

// Turns the path of a request into the stored key it names before any fallback:
// one trailing "/" dropped, percent-decoded, the empty path meaning index.html.
std::string normalise_asset_path(std::string_view request_path);

// The MIME type for a stored path, by its extension.
std::string content_type_for(std::string_view path);

struct ServedAsset {
    std::string path;  // the stored key that answered
    std::string content_type;
    std::string body;  // decompressed bytes
};

class AssetStore {
public:
    explicit AssetStore(std::span<const EmbeddedAsset> assets) : m_assets(assets) {}

    // Answers a request path with the path rules: the path itself, then the path
    // with ".html" appended, then index.html (so that the router shows the route).
    // Empty only when not even index.html is stored or a file fails to decompress.
    std::optional<ServedAsset> serve(std::string_view request_path) const;

    const EmbeddedAsset* find(std::string_view key) const;
    std::optional<std::string> decompress(const EmbeddedAsset& asset) const;

private:
    std::span<const EmbeddedAsset> m_assets;
};

}  // namespace lumecta::shell
