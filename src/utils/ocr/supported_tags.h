#pragma once

#include <string>

#include "utils/ocr/local_ocr.h"

namespace lumecta::ocr {

// The language tags the recognizer knows, as a list for error and help texts:
// "zh-Hans, zh-Hant, en-US, …".
inline std::string supported_language_tags() {
    std::string list;
    for (const auto& [tag, language] : kLanguageTags)
        list += (list.empty() ? "" : ", ") + std::string(tag);
    return list;
}

}  // namespace lumecta::ocr
