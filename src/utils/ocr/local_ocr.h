#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumecta::ocr {

// The Tesseract language of each tag `ocr_text_lang` may hold.
inline constexpr std::pair<std::string_view, std::string_view> kLanguageTags[] = {
    {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}, {"en-US", "eng"}, {"fr-FR", "fra"},
    {"de-DE", "deu"},       {"it-IT", "ita"},       {"es-ES", "spa"}, {"pt-BR", "por"},
};

// The Tesseract languages of a comma-separated tag list, in its order of
// preference: blanks around tags ignored, unknown tags skipped, repeats dropped.
std::vector<std::string> tesseract_languages(std::string_view tags);

// Pictures larger than this are refused before they are decoded: a 30 000 x 30 000
// picture would need 3.6 GB as pixels alone. 50 million pixels hold every screen
// layout and scan a user is likely to recognise.
inline constexpr long long kMaxPixels = 50'000'000;

// On-device text recognition with Tesseract: one engine per language set, loaded
// on first use and kept for later calls (loading costs far more than a small
// picture's recognition). Thread-safe; an engine serves one picture at a time.
class LocalRecognizer {
public:
    // `tessdata`: the folder of the traineddata files; empty = Tesseract's default.
    explicit LocalRecognizer(std::string tessdata = {});
    ~LocalRecognizer();
    LocalRecognizer(const LocalRecognizer&) = delete;
    LocalRecognizer& operator=(const LocalRecognizer&) = delete;

    // `local_ocr`: recognises the picture of a data URL with the languages of `tags`
    // and answers the JSON text {"lines":[{"text","boundingBox":[[x,y],[w,h]]}],
    // "size":[w,h]}, lines in reading order. Errors: no known language, a data URL
    // that is not Base64 or holds no picture, a picture too large, an engine that
    // cannot load its languages.
    Result<std::string> recognise(std::string_view tags, std::string_view data_url);

    struct Engine;

private:
    Result<std::shared_ptr<Engine>> engine_for(const std::string& languages);

    std::string m_tessdata;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Engine>> m_engines;
};

}  // namespace lumecta::ocr
