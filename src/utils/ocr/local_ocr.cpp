#include "utils/ocr/local_ocr.h"

#include <algorithm>
#include <optional>

#include <leptonica/allheaders.h>
#include <nlohmann/json.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "common/text.h"
#include "common/base64.h"

namespace lumecta::ocr {
namespace {

bool is_cjk_lead(unsigned char byte) { return byte >= 0xe3 && byte <= 0xe9; }

// Tesseract puts a blank between neighbouring Chinese characters; a line of
// Chinese text has none.
std::string join_cjk(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && i >= 3 && i + 1 < text.size() && is_cjk_lead(static_cast<unsigned char>(text[i - 3])) &&
            is_cjk_lead(static_cast<unsigned char>(text[i + 1])))
            continue;
        out += text[i];
    }
    return out;
}

std::string owned_text(char* text) {
    if (!text)
        return {};
    std::string out(trim_ascii_space(text));
    delete[] text;
    return join_cjk(out);
}

// The picture bytes of a data URL: "data:", a media type, ";base64," and Base64.
Result<std::string> picture_bytes(std::string_view data_url) {
    if (!data_url.starts_with("data:"))
        return make_error("the picture is not a data URL");
    auto comma = data_url.find(',');
    if (comma == std::string_view::npos)
        return make_error("the data URL has no data");
    std::string_view header = data_url.substr(5, comma - 5);
    if (!header.ends_with(";base64"))
        return make_error("the data URL is not Base64");
    auto bytes = base64_decode(data_url.substr(comma + 1));
    if (!bytes)
        return make_error("the data URL holds invalid Base64");
    if (bytes->empty())
        return make_error("the picture is empty");
    return std::move(*bytes);
}

bool too_large(long long width, long long height) {
    return width * height > kMaxPixels || width > 32767 || height > 32767;
}

Error too_large_error(long long width, long long height) {
    return make_error("the picture is too large to recognise (" + std::to_string(width) + " x " +
                      std::to_string(height) + " pixels; at most 50 million pixels and 32767 on a side)");
}

// The GIF picture cut after its first frame, which is the one recognised. Leptonica
// decodes every frame of a GIF before it answers even the size of the first, so a few
// kilobytes of repeated or huge frames would otherwise take gigabytes; the frames'
// sizes are read here from their descriptors without decoding anything.
Result<std::string> first_gif_frame(const std::string& gif) {
    const auto damaged = [] { return make_error("the GIF picture is damaged"); };
    const auto byte = [&gif](std::size_t at) { return static_cast<unsigned char>(gif[at]); };
    const auto word = [&byte](std::size_t at) { return byte(at) | (byte(at + 1) << 8); };
    // Skips a chain of data sub-blocks starting at `at`; the position after its end.
    const auto skip_blocks = [&gif, &byte](std::size_t at) -> std::optional<std::size_t> {
        while (at < gif.size()) {
            const std::size_t length = byte(at);
            ++at;
            if (length == 0)
                return at;
            at += length;
        }
        return std::nullopt;
    };
    if (gif.size() < 13)
        return damaged();
    if (too_large(word(6), word(8)))
        return too_large_error(word(6), word(8));
    std::size_t at = 13;
    if (byte(10) & 0x80)
        at += 3u << ((byte(10) & 0x07) + 1);
    while (at < gif.size()) {
        const unsigned char introducer = byte(at);
        if (introducer == 0x21 && at + 1 < gif.size()) {
            auto next = skip_blocks(at + 2);
            if (!next)
                return damaged();
            at = *next;
        } else if (introducer == 0x2c && at + 10 < gif.size()) {
            const int width = word(at + 5), height = word(at + 7);
            if (too_large(width, height))
                return too_large_error(width, height);
            std::size_t data = at + 10;
            if (byte(at + 9) & 0x80)
                data += 3u << ((byte(at + 9) & 0x07) + 1);
            // The LZW minimum code size, then the frame's data sub-blocks.
            auto end = data < gif.size() ? skip_blocks(data + 1) : std::nullopt;
            if (!end)
                return damaged();
            return gif.substr(0, *end) + '\x3b';
        } else {
            break;
        }
    }
    return make_error("the GIF picture has no frame");
}

}  // namespace

std::vector<std::string> tesseract_languages(std::string_view tags) {
    std::vector<std::string> languages;
    while (!tags.empty()) {
        auto comma = tags.find(',');
        std::string_view tag = trim_ascii_space(tags.substr(0, comma));
        for (const auto& [known, language] : kLanguageTags)
            if (tag == known && std::find(languages.begin(), languages.end(), language) == languages.end())
                languages.emplace_back(language);
        if (comma == std::string_view::npos)
            break;
        tags.remove_prefix(comma + 1);
    }
    return languages;
}

struct LocalRecognizer::Engine {
    std::mutex mutex;
    tesseract::TessBaseAPI api;
};

LocalRecognizer::LocalRecognizer(std::string tessdata) : m_tessdata(std::move(tessdata)) {
    // Leptonica reports every picture it cannot read on standard error; here such a
    // picture is an ordinary command error with its own text.
    setMsgSeverity(L_SEVERITY_NONE);
}

LocalRecognizer::~LocalRecognizer() {
    for (auto& [languages, engine] : m_engines)
        engine->api.End();
}

Result<std::shared_ptr<LocalRecognizer::Engine>> LocalRecognizer::engine_for(const std::string& languages) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_engines.find(languages); it != m_engines.end())
        return it->second;
    // Loading happens under the lock, so two first calls for one language set load
    // it once; calls for loaded sets wait only that long, once.
    auto engine = std::make_shared<Engine>();
    const char* datapath = m_tessdata.empty() ? nullptr : m_tessdata.c_str();
    if (engine->api.Init(datapath, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        return make_error("Tesseract could not load the languages " + languages +
                          " (is the language pack installed?)");
    engine->api.SetPageSegMode(tesseract::PSM_AUTO);
    // Tesseract's notes (such as the guessed resolution) would otherwise go to the
    // app's standard error on every call.
    engine->api.SetVariable("debug_file", "/dev/null");
    m_engines.emplace(languages, engine);
    return engine;
}

Result<std::string> LocalRecognizer::recognise(std::string_view tags, std::string_view data_url) {
    auto languages = tesseract_languages(tags);
    if (languages.empty())
        return make_error("no supported recognition language in \"" +
                          std::string(tags.substr(0, std::min<std::size_t>(tags.size(), 200))) +
                          "\"; supported: zh-Hans, zh-Hant, en-US, fr-FR, de-DE, it-IT, es-ES, pt-BR");
    std::string joined;
    for (const auto& language : languages)
        joined += (joined.empty() ? "" : "+") + language;

    auto bytes = picture_bytes(data_url);
    if (!bytes)
        return make_error(bytes.error());
    if (bytes->starts_with("GIF87a") || bytes->starts_with("GIF89a")) {
        bytes = first_gif_frame(*bytes);
        if (!bytes)
            return make_error(bytes.error());
    }
    const auto* data = reinterpret_cast<const l_uint8*>(bytes->data());

    // The header tells the size without decoding, so a huge picture costs nothing.
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
    if (pixReadHeaderMem(data, bytes->size(), &format, &width, &height, &bps, &spp, &colormap) != 0)
        return make_error("the data URL does not hold a picture that can be decoded");
    if (width <= 0 || height <= 0)
        return make_error("the picture has no pixels");
    if (too_large(width, height))
        return too_large_error(width, height);
    Pix* pix = pixReadMem(data, bytes->size());
    if (!pix)
        return make_error("the data URL does not hold a picture that can be decoded");
    width = pixGetWidth(pix);
    height = pixGetHeight(pix);

    auto engine = engine_for(joined);
    if (!engine) {
        pixDestroy(&pix);
        return make_error(engine.error());
    }

    nlohmann::json lines = nlohmann::json::array();
    bool recognised;
    {
        std::lock_guard lock((*engine)->mutex);
        tesseract::TessBaseAPI& api = (*engine)->api;
        api.SetImage(pix);
        recognised = api.Recognize(nullptr) == 0;
        if (recognised) {
            // The iterator walks blocks, paragraphs and lines in Tesseract's reading order.
            std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
            if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
                do {
                    std::string text = owned_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                    if (text.empty())
                        continue;
                    int left = 0, top = 0, right = 0, bottom = 0;
                    it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
                    lines.push_back({{"text", text},
                                     {"boundingBox", {{left, top}, {right - left, bottom - top}}}});
                } while (it->Next(tesseract::RIL_TEXTLINE));
            }
        }
        api.Clear();
    }
    pixDestroy(&pix);
    if (!recognised)
        return make_error("text recognition failed");
    nlohmann::json result = {{"lines", std::move(lines)}, {"size", {width, height}}};
    return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumecta::ocr
