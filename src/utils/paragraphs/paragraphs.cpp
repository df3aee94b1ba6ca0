/*
 * Groups recognised text lines into paragraphs and joins them into text. `build_paragraphs` turns
 * each line into UTF-16 and gives it a language, a joining separator and, for Chinese or Japanese,
 * full-width punctuation. It also sums widths and code-unit counts. `decide_breaks` then marks
 * which lines end a paragraph and records why. `paragraph_texts` and `composed_text` join the
 * decided lines, and `lines_of_local_result` turns the local recognizer's JSON into the
 * `SourceLine` input. All "word" counts here are UTF-16 code units, not words.
 */
#include "utils/paragraphs/paragraphs.h"

#include <algorithm>
#include <cmath>

#include "common/utf8.h"
#include "utils/paragraphs/language.h"

namespace lumecta::paragraphs {
namespace {

namespace reason {
// These strings go into each line's `break_reason`, so they are part of the result the caller
// sees.
constexpr const char* kFewSymbols = "rect: hasFewSymbol";
constexpr const char* kShortLines = "rect: lineWordsFewCount";
constexpr const char* kNumberedList = "rect: startWithNumAll";
constexpr const char* kRegionBreak = "rect: regionBreak";
constexpr const char* kNextStartsWithBullet = "nextRect: startWithNum";
constexpr const char* kFirstLineHeading = "rect: firstLineBreak";
constexpr const char* kEndShort = "rect: endDist";
constexpr const char* kNextEndDistance = "nextRect: endDist";
constexpr const char* kNextIndented = "nextRect: startDist";
constexpr const char* kNextNextStartDistance = "nextNextRect: startDist";
}  // namespace reason

// `separator` joins lines inside a paragraph. `distance_factor` times the average width per code
// unit is the gap that counts as a break. `normalise` switches to full-width punctuation. A
// punctuation density at or below `few_symbol_threshold` makes every line its own paragraph.
struct LanguageRule {
    const char* separator;
    double distance_factor;
    bool normalise;
    double few_symbol_threshold;
};

// Only this rule has a positive threshold; with 0, the Korean and other rules trigger only when
// the text has no punctuation at all.
constexpr LanguageRule kCjkRule{"", 2, true, 0.03};
constexpr LanguageRule kKoreanRule{" ", 2, false, 0};
constexpr LanguageRule kOtherRule{" ", 6, false, 0};

const LanguageRule& rule_of(const std::string& code) {
    if (code == "cmn" || code == "jpn")
        return kCjkRule;
    if (code == "kor")
        return kKoreanRule;
    return kOtherRule;
}

// A line while the builder works on it: its words in UTF-16, the unit the rules count in.
struct WorkLine {
    std::u16string words;
    std::array<Point, 4> corners;
    // Empty means undecided; the source may already have set it. After `decide_breaks` every line
    // holds a value.
    std::optional<bool> ends_paragraph;
    std::string lang;
    std::string separator;
    std::vector<std::string> break_reason;
};

// A line can collect several reasons, because each rule that marks it appends its own.
void mark_break(WorkLine& line, const char* why) {
    line.ends_paragraph = true;
    line.break_reason.emplace_back(why);
}

bool is_one_of(char16_t c, std::u16string_view set) { return set.find(c) != std::u16string_view::npos; }

std::u16string normalise(std::u16string_view words) {
    std::u16string wide;
    wide.reserve(words.size());
    for (char16_t c : words) {
        switch (c) {
            case u',': wide += u'，'; break;
            case u';': wide += u'；'; break;
            case u':': wide += u'：'; break;
            case u'?': wide += u'？'; break;
            case u'!': wide += u'！'; break;
            // One ellipsis becomes two, so the text grows by one code unit here.
            case u'…': wide += u"……"; break;
            case u'-': wide += u'—'; break;
            case u'~': wide += u'～'; break;
            case u'(': wide += u'（'; break;
            case u')': wide += u'）'; break;
            default: wide += c;
        }
    }
    // A pair of double quotes, straight or curly, around text holding none: the first
    // quote mark after the opening one decides; an opening curly mark there, or nothing
    // between the two, leaves the opening mark as it is.
    constexpr std::u16string_view kQuotes = u"\"“”";
    std::u16string out;
    out.reserve(wide.size());
    // Example: he said "hi" and "bye" gives “hi” and “bye”. Each opening mark pairs with the next
    // quote mark, and `i` jumps past the closing mark. A `""` pair or a second opening curly mark
    // leaves the text unchanged.
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] == u'"' || wide[i] == u'“') {
            const std::size_t close = wide.find_first_of(kQuotes, i + 1);
            if (close != std::u16string::npos && close > i + 1 && wide[close] != u'“') {
                out += u'“';
                out.append(wide, i + 1, close - i - 1);
                out += u'”';
                i = close;
                continue;
            }
        }
        out += wide[i];
    }
    return out;
}

// JavaScript's `\s`, and the brackets that may stand before a numbering mark.
bool is_numbering_noise(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF || c == u'(' ||
           c == u'[' || c == u'（';
}

// The first character of the words once blanks and opening brackets are left out; 0
// when there is none.
char16_t first_meaningful(const std::u16string& words) {
    for (char16_t c : words)
        if (!is_numbering_noise(c))
            return c;
    return 0;
}

// Digits are left out here: `starts_with_bullet` uses only these marks, while
// `starts_with_numbering` adds the digits.
constexpr std::u16string_view kBulletMarks = u"*·ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩ";

bool starts_with_bullet(const std::u16string& words) {
    const char16_t first = first_meaningful(words);
    return first != 0 && is_one_of(first, kBulletMarks);
}

bool starts_with_numbering(const std::u16string& words) {
    const char16_t first = first_meaningful(words);
    return (first >= u'0' && first <= u'9') || (first != 0 && is_one_of(first, kBulletMarks));
}

// The number of maximal runs of punctuation marks.
std::size_t punctuation_runs(const std::u16string& text) {
    // Example: "Hi, there..." counts the comma as one run and the three dots as a second, so 2.
    constexpr std::u16string_view kMarks = u",.;:?!…-~()，。、；：？！—～（）";
    std::size_t runs = 0;
    bool inside = false;
    for (char16_t c : text) {
        const bool mark = is_one_of(c, kMarks);
        if (mark && !inside)
            ++runs;
        inside = mark;
    }
    return runs;
}

double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Corners run top-left, top-right, bottom-right, bottom-left, the order the break rules index.
// Given corners win over the box.
std::array<Point, 4> corners_of(const SourceLine& line) {
    if (line.corners)
        return *line.corners;
    return {Point{line.left, line.top}, Point{line.left + line.width, line.top},
            Point{line.left + line.width, line.top + line.height}, Point{line.left, line.top + line.height}};
}

void decide_breaks(std::vector<WorkLine>& lines, const std::u16string& text_all, std::size_t max_words,
                   double avg_word_width) {
    auto every_line = [&lines](const char* why) {
        for (auto& line : lines)
            mark_break(line, why);
    };
    // When the source decided every line, no rule runs and no reasons are added.
    const bool any_undecided =
        std::any_of(lines.begin(), lines.end(), [](const WorkLine& line) { return !line.ends_paragraph; });
    if (!any_undecided) {
        for (auto& line : lines)
            line.ends_paragraph = line.ends_paragraph.value_or(false);
        return;
    }

    if (!text_all.empty()) {
        // The language comes from the first 100 code units of all the text together. Example for
        // Chinese: 5 punctuation runs in 200 units gives 0.025, which is at most 0.03, so every
        // line is marked.
        const double threshold =
            rule_of(identify_language(std::u16string_view(text_all).substr(0, 100))).few_symbol_threshold;
        if (static_cast<double>(punctuation_runs(text_all)) / static_cast<double>(text_all.size()) <= threshold)
            return every_line(reason::kFewSymbols);
    }

    // If the longest line has at most 12 units, every line breaks. This also catches an empty line
    // list, so the division by `lines.size()` below never sees zero.
    if (max_words <= 12)
        return every_line(reason::kShortLines);

    const auto numbered = std::count_if(lines.begin(), lines.end(),
                                        [](const WorkLine& line) { return starts_with_numbering(line.words); });
    // Example: 8 of 10 lines start with a digit or bullet, 0.8 > 0.7, so every line becomes a list
    // item.
    if (static_cast<double>(numbered) / static_cast<double>(lines.size()) > 0.7)
        return every_line(reason::kNumberedList);

    for (std::size_t k = 0; k < lines.size(); ++k) {
        WorkLine& line = lines[k];
        WorkLine* previous = k > 0 ? &lines[k - 1] : nullptr;
        WorkLine* before_previous = k > 1 ? &lines[k - 2] : nullptr;
        // This is read before the bullet rule below may mark `previous`, so such a mark does not
        // skip the geometric checks for this line.
        const bool previous_ended = !previous || previous->ends_paragraph == true;

        if (line.ends_paragraph == true)
            line.break_reason.emplace_back(reason::kRegionBreak);
        if (previous && starts_with_bullet(line.words))
            mark_break(*previous, reason::kNextStartsWithBullet);
        // Example: the longest line has 40 units and the first has 20, a ratio of 0.5, so the
        // first line is taken as a heading.
        if (k == 0 && max_words > 0 &&
            static_cast<double>(line.words.size()) / static_cast<double>(max_words) < 0.6)
            mark_break(line, reason::kFirstLineHeading);
        // Example: another language with factor 6 and an average of 10 pixels per unit gives 60
        // pixels.
        const double threshold = rule_of(line.lang).distance_factor * avg_word_width;

        if (previous && !previous_ended) {
            const Point& top_left = line.corners[0];
            const Point& top_right = line.corners[1];
            const Point& previous_bottom_right = previous->corners[2];
            const Point& previous_bottom_left = previous->corners[3];
            // The distance is Euclidean, so a large vertical gap alone can reach the threshold. A
            // right edge further left than the line above ends this line; otherwise the line above
            // is the one that ended short.
            if (distance(top_right, previous_bottom_right) >= threshold) {
                if (top_right.x - previous_bottom_right.x < 0)
                    mark_break(line, reason::kEndShort);
                else
                    mark_break(*previous, reason::kNextEndDistance);
            }
            // An indented start ends the paragraph before this line. A start further left, or a
            // large vertical gap at the same x, marks the line two above instead, when there is
            // one.
            if (distance(top_left, previous_bottom_left) >= threshold) {
                if (top_left.x - previous_bottom_left.x > 0)
                    mark_break(*previous, reason::kNextIndented);
                else if (before_previous)
                    mark_break(*before_previous, reason::kNextNextStartDistance);
            }
        }
        // Settling undecided lines to false keeps `previous->ends_paragraph` definite for the next
        // step.
        if (line.ends_paragraph != true)
            line.ends_paragraph = false;
    }
}

}  // namespace

std::string normalise_words(std::string_view words) { return utf16_to_utf8(normalise(utf8_to_utf16(words))); }

ParagraphResult build_paragraphs(const std::vector<SourceLine>& lines) {
    std::vector<WorkLine> work;
    work.reserve(lines.size());
    ParagraphResult result;
    std::u16string text_all;
    for (const auto& source : lines) {
        WorkLine line{utf8_to_utf16(source.words), corners_of(source), source.ends_paragraph, {}, {}, {}};
        // An empty provider code means the line's own text is identified. A given code maps only
        // to cmn, jpn, kor or en.
        line.lang = source.lang.empty() ? identify_language(line.words) : map_provider_language(source.lang);
        const LanguageRule& rule = rule_of(line.lang);
        line.separator = rule.separator;
        // Normalising before the counts means `text_all`, the unit counts and the returned words
        // all use the full-width text.
        if (rule.normalise)
            line.words = normalise(line.words);
        // A NaN width counts as 0 in the sums and the maximum.
        const double width = std::isnan(source.width) ? 0 : source.width;
        // Lines are joined with no separator, so the punctuation density is measured over the bare
        // words.
        text_all += line.words;
        result.sum_width += width;
        result.sum_words_count += line.words.size();
        result.max_line_width = std::max(result.max_line_width, width);
        result.max_line_words_count = std::max(result.max_line_words_count, line.words.size());
        work.push_back(std::move(line));
    }
    result.avg_word_width =
        result.sum_words_count == 0 ? 0 : result.sum_width / static_cast<double>(result.sum_words_count);

    decide_breaks(work, text_all, result.max_line_words_count, result.avg_word_width);

    for (auto& line : work) {
        const bool ends = line.ends_paragraph == true;
        result.paragraph_count += ends ? 1 : 0;
        result.words_result.push_back(ComposedLine{utf16_to_utf8(line.words), std::move(line.lang),
                                                   std::move(line.separator), ends, std::move(line.break_reason)});
    }
    result.text_all = utf16_to_utf8(text_all);
    result.sum_lines_count = lines.size();
    return result;
}

// A separator follows every line that does not end a paragraph, even the last one. The final push
// always adds `current`, so the result has an empty string at the end when the last line ends a
// paragraph, and is one empty string for no lines. Example: A (not ending, " ") then B (ending)
// gives ["A B", ""].
std::vector<std::string> paragraph_texts(const std::vector<ComposedLine>& lines) {
    std::vector<std::string> paragraphs;
    std::string current;
    for (const auto& line : lines) {
        current += line.words;
        if (!line.ends_paragraph) {
            current += line.separator;
        } else {
            paragraphs.push_back(std::move(current));
            current.clear();
        }
    }
    paragraphs.push_back(std::move(current));
    return paragraphs;
}

// The expected shape is {"lines": [{"text": string, "boundingBox": [[left, top], [width,
// height]]}, …]}. One bad entry fails the whole answer.
Result<std::vector<SourceLine>> lines_of_local_result(const nlohmann::json& result) {
    if (!result.is_object() || !result.contains("lines") || !result["lines"].is_array())
        return make_error("the local recognizer's answer has no list of lines");
    std::vector<SourceLine> lines;
    for (const auto& entry : result["lines"]) {
        const auto text = entry.find("text");
        const auto box = entry.find("boundingBox");
        if (!entry.is_object() || text == entry.end() || !text->is_string() || box == entry.end() ||
            !box->is_array() || box->size() != 2 || !(*box)[0].is_array() || (*box)[0].size() != 2 ||
            !(*box)[1].is_array() || (*box)[1].size() != 2)
            return make_error("a line of the local recognizer's answer is not {text, boundingBox}");
        for (const auto& pair : *box)
            for (const auto& number : pair)
                if (!number.is_number())
                    return make_error("boundingBox is not [[left, top], [width, height]]");
        SourceLine line;
        line.words = text->get<std::string>();
        line.left = (*box)[0][0].get<double>();
        line.top = (*box)[0][1].get<double>();
        line.width = (*box)[1][0].get<double>();
        line.height = (*box)[1][1].get<double>();
        // The local adapter's corners lie on the last pixel row and column of the box.
        const double right = line.left + line.width - 1;
        const double bottom = line.top + line.height - 1;
        line.corners = std::array<Point, 4>{Point{line.left, line.top}, Point{right, line.top},
                                            Point{right, bottom}, Point{line.left, bottom}};
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string composed_text(const std::vector<SourceLine>& lines) {
    std::string text;
    const auto paragraphs = paragraph_texts(build_paragraphs(lines).words_result);
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
        text += (i == 0 ? "" : "\n") + paragraphs[i];
    return text;
}

}  // namespace lumecta::paragraphs
