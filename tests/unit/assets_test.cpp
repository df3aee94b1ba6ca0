/*
 * Tests the shell's embedded asset store. Bundle compresses each test file with Brotli, keeps the
 * packed bytes in m_storage, and builds the EmbeddedAsset views that AssetStore takes, pointing
 * into those strings. The tests cover path normalisation, the fallback from a path to its .html
 * page and then to /index.html, content types by extension, and parts of the content security
 * policy.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/assets.h"

using namespace lumecta::shell;

namespace {

// A small bundle compressed the way the build compresses the real one.
class Bundle {
public:
    explicit Bundle(std::vector<std::pair<std::string, std::string>> files) {
        for (auto& [path, body] : files) {
            // Sized to Brotli's worst case plus slack. size goes in as the capacity and comes back
            // as the bytes written, and the string is then cut to that length.
            std::string packed(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
            std::size_t size = packed.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                  reinterpret_cast<const uint8_t*>(body.data()), &size,
                                  reinterpret_cast<uint8_t*>(packed.data()));
            packed.resize(size);
            // The uncompressed length is kept with the packed bytes, since each EmbeddedAsset
            // carries it.
            m_storage.push_back({path, std::move(packed), body.size()});
        }
        // Views are built only after m_storage is complete, because push_back can move the strings
        // and leave earlier data pointers dangling.
        for (const auto& stored : m_storage)
            m_assets.push_back({stored.path, reinterpret_cast<const unsigned char*>(stored.packed.data()),
                                stored.packed.size(), stored.size});
    }
    std::span<const EmbeddedAsset> assets() const { return m_assets; }

private:
    struct Stored {
        std::string path;
        std::string packed;
        std::size_t size;
    };
    // m_storage owns the bytes that m_assets points into, so a Bundle must outlive any AssetStore
    // built from it.
    std::vector<Stored> m_storage;
    std::vector<EmbeddedAsset> m_assets;
};

}  // namespace

TEST(AssetPath, applies_trailing_slash_percent_decoding_and_empty_path_rules) {
    // Empty and / map to /index.html, one trailing slash is dropped, and %xx escapes become bytes.
    // A malformed or cut-off escape is left as written.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/settings", "/settings"},
        {"/settings/", "/settings"},
        {"/assets/a%20b.js", "/assets/a b.js"},
        {"/%E4%B8%AD.png", "/\xE4\xB8\xAD.png"},
        {"/bad%zzescape", "/bad%zzescape"},
        {"/trailing%", "/trailing%"},
        {"/models/image-classifier/model.json", "/models/image-classifier/model.json"},
    };
    for (const auto& [request, key] : cases)
        EXPECT_EQ(normalise_asset_path(request), key) << request;
}

TEST(AssetStore, falls_back_to_html_then_to_the_entry_page) {
    Bundle bundle({{"/index.html", "<html>entry</html>"},
                   {"/about.html", "<html>about</html>"},
                   {"/assets/app.js", "console.log(1)"}});
    AssetStore store(bundle.assets());
    // /about and /about/ both find about.html, and unknown paths get the entry page. Escapes are
    // decoded before lookup, so %61pp.js finds app.js.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/index.html"},           {"/assets/app.js", "/assets/app.js"}, {"/about", "/about.html"},
        {"/about/", "/about.html"},     {"/settings", "/index.html"},         {"/image-ocr/en", "/index.html"},
        {"/assets/%61pp.js", "/assets/app.js"},
    };
    for (const auto& [request, served] : cases) {
        auto asset = store.serve(request);
        ASSERT_TRUE(asset) << request;
        EXPECT_EQ(asset->path, served) << request;
    }
    auto script = store.serve("/assets/app.js");
    EXPECT_EQ(script->body, "console.log(1)");
    EXPECT_EQ(script->content_type, "text/javascript");
}

TEST(AssetStore, answers_nothing_without_an_entry_page_or_for_corrupt_data) {
    Bundle bundle({{std::string("/app.js"), std::string("x")}});
    // Without /index.html, a missing path has nothing to fall back to.
    EXPECT_FALSE(AssetStore(bundle.assets()).serve("/missing"));
    const unsigned char junk[] = {0xff, 0x00, 0x12, 0x34};
    // These bytes do not decompress, so even the entry page gives nothing rather than junk.
    const EmbeddedAsset corrupt[] = {{"/index.html", junk, sizeof junk, 100}};
    EXPECT_FALSE(AssetStore(corrupt).serve("/"));
}

TEST(AssetContentType, names_the_types_the_views_need) {
    // Extensions match regardless of case (.JS). .bin and unknown or absent extensions get
    // octet-stream, and a dot in a folder name is not taken as an extension.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},       {"/a/b.JS", "text/javascript"}, {"/x.mjs", "text/javascript"},
        {"/s.css", "text/css"},             {"/m.json", "application/json"}, {"/w.wasm", "application/wasm"},
        {"/i.svg", "image/svg+xml"},        {"/f.woff2", "font/woff2"},     {"/p.png", "image/png"},
        {"/shard1of2.bin", "application/octet-stream"}, {"/no-extension", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AssetPolicy, limits_scripts_to_the_bundle_and_blobs) {
    std::string policy = kContentSecurityPolicy;
    // Scripts may come from the bundle, the app's own scheme and blob: URLs, and eval is allowed.
    // Images may also come from https:.
    EXPECT_NE(policy.find("script-src 'self' lumecta: blob: 'unsafe-eval'"), std::string::npos);
    EXPECT_NE(policy.find("img-src 'self' lumecta: blob: data: filesystem: https:"), std::string::npos);
    // The tail from script-src onward must hold no https:, so img-src, which allows https:, has to
    // come before script-src in the policy.
    auto script_src = policy.substr(policy.find("script-src"));
    EXPECT_EQ(script_src.find("https:"), std::string::npos);
    EXPECT_EQ(script_src.find("'unsafe-inline'"), std::string::npos);
}
