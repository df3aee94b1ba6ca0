#include "utils/ocr/local_ocr.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/text.h"
#include "utils/ocr/text_reader.h"

namespace lumecta::ocr {
namespace {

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

enum class ChineseScript { Simplified, Traditional, Japanese };

// Which of the Chinese scripts a user of `locale` reads: the catalog's codes and
// the system's language names ("zh_TW.UTF-8", "zh-Hant-HK", "ja_JP") alike.
ChineseScript script_of(std::string_view locale) {
    std::string name;
    for (char c : locale)
        name += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.starts_with("ja"))
        return ChineseScript::Japanese;
    if (name == "zhtw" || name.starts_with("zh-tw") || name.starts_with("zh-hk") || name.starts_with("zh-mo") ||
        name.starts_with("zh-hant"))
        return ChineseScript::Traditional;
    return ChineseScript::Simplified;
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

std::vector<std::string> tesseract_languages(std::string_view tags, std::string_view locale) {
    auto languages = tesseract_languages(tags);
    auto simplified = std::find(languages.begin(), languages.end(), "chi_sim");
    auto traditional = std::find(languages.begin(), languages.end(), "chi_tra");
    if (simplified == languages.end() || traditional == languages.end())
        return languages;
    // Both scripts: the first of them gives way to the user's script, the second goes.
    auto first = std::min(simplified, traditional);
    auto second = std::max(simplified, traditional);
    switch (script_of(locale)) {
    case ChineseScript::Simplified: *first = "chi_sim"; break;
    case ChineseScript::Traditional: *first = "chi_tra"; break;
    case ChineseScript::Japanese: *first = "jpn"; break;
    }
    languages.erase(second);
    // A Japanese user may have named Japanese as well.
    std::vector<std::string> unique;
    for (auto& language : languages)
        if (std::find(unique.begin(), unique.end(), language) == unique.end())
            unique.push_back(std::move(language));
    return unique;
}

struct LocalRecognizer::Engine {
    std::mutex mutex;
    std::unique_ptr<TextReader> reader;
};

LocalRecognizer::LocalRecognizer(std::string tessdata) : m_tessdata(std::move(tessdata)) {}

LocalRecognizer::~LocalRecognizer() = default;

std::vector<std::string> LocalRecognizer::loaded_language_sets() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> sets;
    for (const auto& [key, engine] : m_engines)
        sets.push_back(key);
    return sets;
}

Result<std::shared_ptr<LocalRecognizer::Engine>> LocalRecognizer::engine_for(const std::vector<std::string>& languages) {
    // One engine per set of languages, whatever their order in the request.
    auto sorted = languages;
    std::sort(sorted.begin(), sorted.end());
    std::string key, ordered;
    for (std::size_t i = 0; i < languages.size(); ++i) {
        key += (i ? "+" : "") + sorted[i];
        ordered += (i ? "+" : "") + languages[i];
    }
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_engines.begin(), m_engines.end(), [&](const auto& entry) { return entry.first == key; });
    if (it != m_engines.end()) {
        m_engines.splice(m_engines.begin(), m_engines, it);
        return m_engines.front().second;
    }
    // Loading happens under the lock, so two first calls for one language set load
    // it once; calls for loaded sets wait only that long, once.
    auto reader = TextReader::load(ordered, m_tessdata);
    if (!reader)
        return make_error(reader.error());
    auto engine = std::make_shared<Engine>();
    engine->reader = std::move(reader.value());
    m_engines.emplace_front(key, engine);
    // An engine still reading a picture is freed when that reading ends.
    while (m_engines.size() > kLoadedLanguageSets)
        m_engines.pop_back();
    return engine;
}

Result<std::string> LocalRecognizer::recognise(std::string_view tags, std::string_view data_url, std::string_view locale) {
    auto languages = tesseract_languages(tags, locale);
    if (languages.empty())
        return make_error("no supported recognition language in \"" +
                          std::string(tags.substr(0, std::min<std::size_t>(tags.size(), 200))) +
                          "\"; supported: zh-Hans, zh-Hant, en-US, fr-FR, de-DE, it-IT, es-ES, pt-BR, ja");

    auto bytes = picture_bytes(data_url);
    if (!bytes)
        return make_error(bytes.error());
    auto picture = decode_picture(*bytes);
    if (!picture)
        return make_error(picture.error());

    auto engine = engine_for(languages);
    if (!engine)
        return make_error(engine.error());

    Result<ReadPage> page = make_error("text recognition failed");
    {
        std::lock_guard lock((*engine)->mutex);
        page = (*engine)->reader->read(picture->get());
    }
    if (!page)
        return make_error(page.error());
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& line : page->lines)
        lines.push_back({{"text", line.text}, {"boundingBox", {{line.box.left, line.box.top}, {line.box.width, line.box.height}}}});
    nlohmann::json result = {{"lines", std::move(lines)}, {"size", {page->width, page->height}}};
    return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumecta::ocr
