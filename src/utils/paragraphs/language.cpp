#include "utils/paragraphs/language.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace lumecta::paragraphs {

// The text of src/utils/paragraphs/script_table.json, embedded at build time.
extern const char* const kScriptTableJson;

namespace {

// A trigram missing from a language's model costs this much.
constexpr long kMaxDifference = 300;

struct ScriptLanguage {
    std::string code;
    // Trigram → its rank in the model (0 = most frequent); empty when the script has
    // only this one language.
    std::map<std::u16string, long> model;
};

struct Script {
    std::vector<std::pair<char32_t, char32_t>> ranges;
    std::vector<ScriptLanguage> languages;
};

struct ScriptTable {
    std::size_t min_length = 0;
    std::size_t max_length = 0;
    std::vector<Script> scripts;
    // For each code point of the basic plane, one bit per script that counts it; the
    // few scripts outside it are looked up in their ranges.
    std::vector<std::uint32_t> basic_plane;

    bool counts(std::size_t script, char32_t cp) const {
        if (cp <= 0xFFFF)
            return (basic_plane[cp] >> script) & 1u;
        const auto& ranges = scripts[script].ranges;
        auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                                   [](char32_t value, const auto& range) { return value < range.first; });
        return it != ranges.begin() && cp <= std::prev(it)->second;
    }
};

std::map<std::u16string, long> model_of(const std::string& trigrams) {
    std::map<std::u16string, long> model;
    const std::u16string text = utf8_to_utf16(trigrams);
    long rank = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find(u'|', start);
        // A trigram listed twice keeps its first, better rank.
        model.emplace(text.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start), rank++);
        if (bar == std::u16string::npos)
            return model;
        start = bar + 1;
    }
}

ScriptTable load_table() {
    const auto json = nlohmann::json::parse(kScriptTableJson);
    ScriptTable table;
    table.min_length = json.at("min_length").get<std::size_t>();
    table.max_length = json.at("max_length").get<std::size_t>();
    for (const auto& entry : json.at("scripts")) {
        Script script;
        for (const auto& range : entry.at("ranges"))
            script.ranges.emplace_back(range.at(0).get<char32_t>(), range.at(1).get<char32_t>());
        for (const auto& language : entry.at("languages")) {
            ScriptLanguage known{language.at("code").get<std::string>(), {}};
            if (language.contains("trigrams"))
                known.model = model_of(language.at("trigrams").get<std::string>());
            script.languages.push_back(std::move(known));
        }
        table.scripts.push_back(std::move(script));
    }
    if (table.scripts.size() > 32)
        std::abort();  // The basic-plane bit set holds 32 scripts; the table is generated, never larger.
    table.basic_plane.assign(0x10000, 0);
    for (std::size_t i = 0; i < table.scripts.size(); ++i)
        for (const auto& [first, last] : table.scripts[i].ranges)
            for (char32_t cp = first; cp <= std::min<char32_t>(last, 0xFFFF); ++cp)
                table.basic_plane[cp] |= 1u << i;
    return table;
}

const ScriptTable& script_table() {
    static const ScriptTable table = load_table();
    return table;
}

// JavaScript's white space (what `\s` and `trim` remove).
bool is_js_space(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_code_point(std::u16string& out, char32_t cp) {
    if (cp > 0xFFFF) {
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

bool is_cased(char32_t cp) {
    return g_unichar_isupper(cp) || g_unichar_islower(cp) || g_unichar_istitle(cp);
}

// JavaScript's toLowerCase, which follows Unicode's default full case mapping in every
// locale: simple mappings, İ to i with a combining dot, and a capital sigma at the end
// of a word to the final form. Lone surrogates stay as they are.
std::u16string to_lower(std::u16string_view text) {
    std::vector<char32_t> points;
    std::vector<bool> lone;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            points.push_back(0x10000 + ((char32_t(text[i]) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            lone.push_back(false);
            ++i;
        } else {
            points.push_back(text[i]);
            lone.push_back(is_high_surrogate(text[i]) || is_low_surrogate(text[i]));
        }
    }
    auto ignorable = [](char32_t cp) {
        const auto type = g_unichar_type(cp);
        return cp == '\'' || cp == 0x2019 || cp == 0xB7 || type == G_UNICODE_NON_SPACING_MARK ||
               type == G_UNICODE_ENCLOSING_MARK || type == G_UNICODE_FORMAT || type == G_UNICODE_MODIFIER_LETTER ||
               type == G_UNICODE_MODIFIER_SYMBOL;
    };
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char32_t cp = points[i];
        if (lone[i]) {
            out += static_cast<char16_t>(cp);
        } else if (cp == 0x130) {
            out += u"i\u0307";
        } else if (cp == 0x3A3) {
            std::size_t before = i;
            while (before > 0 && ignorable(points[before - 1]))
                --before;
            std::size_t after = i + 1;
            while (after < points.size() && ignorable(points[after]))
                ++after;
            const bool final_form = before > 0 && is_cased(points[before - 1]) &&
                                    !(after < points.size() && is_cased(points[after]));
            out += final_form ? u'\u03C2' : u'\u03C3';
        } else {
            append_code_point(out, g_unichar_tolower(cp));
        }
    }
    return out;
}

// The trigrams of a text and how often each occurs, as the identifier counts them:
// marks, digits and ASCII punctuation become blanks, runs of white space one blank,
// the ends are trimmed, letters lower-cased, and one blank added at each end.
std::map<std::u16string, long> trigram_counts(std::u16string_view text) {
    std::u16string spaced;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool punctuation = c >= 0x21 && c <= 0x40;
        if (punctuation || is_js_space(c)) {
            if (spaced.empty() || spaced.back() != u' ')
                spaced += u' ';
            continue;
        }
        spaced += c;
    }
    // The replacement and the collapse run one after the other in the views; merging
    // them leaves the same text, since both turn their runs into one blank.
    std::size_t first = 0;
    while (first < spaced.size() && spaced[first] == u' ')
        ++first;
    std::size_t last = spaced.size();
    while (last > first && spaced[last - 1] == u' ')
        --last;
    const std::u16string padded = u" " + to_lower(std::u16string_view(spaced).substr(first, last - first)) + u" ";
    std::map<std::u16string, long> counts;
    for (std::size_t i = 0; i + 3 <= padded.size(); ++i)
        ++counts[padded.substr(i, 3)];
    return counts;
}

long distance_to(const std::map<std::u16string, long>& counts, const std::map<std::u16string, long>& model) {
    long distance = 0;
    for (const auto& [trigram, count] : counts) {
        auto it = model.find(trigram);
        distance += it == model.end() ? kMaxDifference : std::labs(count - it->second - 1);
    }
    return distance;
}

}  // namespace

std::string identify_language(std::u16string_view text) {
    const ScriptTable& table = script_table();
    if (text.size() < table.min_length)
        return "und";
    text = text.substr(0, table.max_length);

    std::vector<std::size_t> counts(table.scripts.size(), 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
            continue;
        }
        for (std::size_t script = 0; script < table.scripts.size(); ++script)
            if (table.counts(script, cp))
                ++counts[script];
    }
    // The first script with the largest count wins; no letter of any script is "und".
    const auto top = static_cast<std::size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    if (counts.empty() || counts[top] == 0)
        return "und";
    const auto& languages = table.scripts[top].languages;
    if (languages.empty())
        return "und";
    if (languages.size() == 1)
        return languages.front().code;

    const auto trigrams = trigram_counts(text);
    const ScriptLanguage* best = nullptr;
    long best_distance = 0;
    for (const auto& language : languages) {
        const long distance = distance_to(trigrams, language.model);
        if (!best || distance < best_distance) {
            best = &language;
            best_distance = distance;
        }
    }
    return best->code;
}

std::string map_provider_language(std::string_view code) {
    std::string primary(code.substr(0, code.find_first_of("-_")));
    std::transform(primary.begin(), primary.end(), primary.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (primary == "zh")
        return "cmn";
    if (primary == "ja")
        return "jpn";
    if (primary == "ko")
        return "kor";
    return "en";
}

}  // namespace lumecta::paragraphs
