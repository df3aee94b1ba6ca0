#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "utils/ocr/picture_file.h"

namespace lumecta::ocr {

class TextReader;

// The Tesseract language of each tag `ocr_text_lang` may hold.
inline constexpr std::pair<std::string_view, std::string_view> kLanguageTags[] = {
    {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}, {"en-US", "eng"}, {"fr-FR", "fra"}, {"de-DE", "deu"},
    {"it-IT", "ita"},       {"es-ES", "spa"},       {"pt-BR", "por"}, {"ja", "jpn"},    {"ja-JP", "jpn"},
};

// The Tesseract languages of a comma-separated tag list, in its order of
// preference: blanks around tags ignored, unknown tags skipped, repeats dropped.
std::vector<std::string> tesseract_languages(std::string_view tags);

// The same for a user whose interface speaks `locale` (a catalog code such as
// "zhtw", or a system language such as "ja_JP.UTF-8"; empty when unknown). A list
// naming both Chinese scripts (the default, "Chinese and English") keeps the one
// script the user reads: Traditional for Traditional Chinese, Japanese for Japanese,
// Simplified otherwise. Reading with both puts Traditional glyphs into Simplified
// text and costs twice the time.
std::vector<std::string> tesseract_languages(std::string_view tags, std::string_view locale);

// How many language sets stay loaded; each costs tens of megabytes.
inline constexpr std::size_t kLoadedLanguageSets = 2;

// On-device text recognition with Tesseract: one engine per language set, loaded on
// first use and kept for later calls (loading costs far more than a small picture's
// recognition), at most kLoadedLanguageSets of them, the least recently used freed
// first. Thread-safe; an engine serves one picture at a time.
class LocalRecognizer {
public:
    // `tessdata`: the folder of the traineddata files; empty = Tesseract's default.
    explicit LocalRecognizer(std::string tessdata = {});
    ~LocalRecognizer();
    LocalRecognizer(const LocalRecognizer&) = delete;
    LocalRecognizer& operator=(const LocalRecognizer&) = delete;

    // `local_ocr`: recognises the picture of a data URL with the languages of `tags`
    // (for a user of `locale`, see tesseract_languages) and answers the JSON text
    // {"lines":[{"text","boundingBox":[[x,y],[w,h]]}],"size":[w,h]}, lines in
    // reading order. Errors: no known language, a data URL that is not Base64 or
    // holds no picture, a picture too large, an engine that cannot load its
    // languages.
    Result<std::string> recognise(std::string_view tags, std::string_view data_url, std::string_view locale = {});

    // The language sets loaded now, each as its sorted "+"-joined names.
    std::vector<std::string> loaded_language_sets();

    struct Engine;

private:
    Result<std::shared_ptr<Engine>> engine_for(const std::vector<std::string>& languages);

    std::string m_tessdata;
    std::mutex m_mutex;
    // Most recently used first.
    std::list<std::pair<std::string, std::shared_ptr<Engine>>> m_engines;
};

}  // namespace lumecta::ocr
