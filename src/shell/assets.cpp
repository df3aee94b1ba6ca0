/*
 * Serves the view bundle embedded in the executable by request path. serve() normalises the path,
 * looks up the resulting key with find() in the caller's span, trying the key, then the key plus
 * ".html", then "/index.html". It then Brotli-decompresses the match into a buffer of its recorded
 * size. The MIME type comes from the key that answered, so a route that falls back to index.html
 * is typed text/html.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace lumecta::shell {

const char* const kContentSecurityPolicy =
    "default-src 'self' lumecta: blob: data: filesystem: 'unsafe-inline' 'unsafe-eval'; "
    "img-src 'self' lumecta: blob: data: filesystem: https:; "
    "script-src 'self' lumecta: blob: 'unsafe-eval' 'wasm-unsafe-eval'";

namespace {

// Gives the value of one hex digit in either case, or -1 so that the caller keeps a malformed
// escape as text.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits is kept as it stands.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the '%'; "a%2Fb" gives hi 2 and lo 15, so 2*16+15 = 47, the
        // byte '/'.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::string normalise_asset_path(std::string_view request_path) {
    // One trailing slash goes before decoding and every leading one after, so "/docs/" gives
    // "/docs" and "//" gives "/index.html".
    if (!request_path.empty() && request_path.back() == '/')
        request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    while (!path.empty() && path.front() == '/')
        path.erase(path.begin());
    if (path.empty())
        path = "index.html";
    return "/" + path;
}

std::string content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".bmp", "image/bmp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain"},
        {".bin", "application/octet-stream"},
        {".map", "application/json"},
    }};
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // The dot counts only after the last slash, so "/v1.2/readme" has no extension; the suffix is
    // lowercased, so ".PNG" matches ".png".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(path.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& [suffix, type] : kTypes)
            if (ext == suffix)
                return std::string(type);
    }
    return "application/octet-stream";
}

const EmbeddedAsset* AssetStore::find(std::string_view key) const {
    // Linear scan by exact key; with duplicate keys the first in the span wins, and the pointer
    // lives only as long as the span's storage.
    for (const auto& asset : m_assets)
        if (asset.path == key)
            return &asset;
    return nullptr;
}

std::optional<std::string> AssetStore::decompress(const EmbeddedAsset& asset) const {
    std::string out(asset.original_size, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written; a count short of
    // original_size fails like a corrupt stream.
    std::size_t decoded = out.size();
    auto status = BrotliDecoderDecompress(asset.compressed_size, asset.data, &decoded,
                                          reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size)
        return std::nullopt;
    return out;
}

std::optional<ServedAsset> AssetStore::serve(std::string_view request_path) const {
    std::string key = normalise_asset_path(request_path);
    const EmbeddedAsset* asset = find(key);
    // "/about" is next tried as "/about.html".
    if (!asset)
        asset = find(key + ".html");
    if (!asset)
        asset = find("/index.html");
    if (!asset)
        return std::nullopt;
    auto body = decompress(*asset);
    if (!body)
        return std::nullopt;
    return ServedAsset{std::string(asset->path), content_type_for(asset->path), std::move(*body)};
}

}  // namespace lumecta::shell
