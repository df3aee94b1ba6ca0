#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

// The paragraph builder for native callers (the local recognition server and the
// command line): the same rules as the views' builder, which decides, from the lines'
// geometry and text alone, which lines end a paragraph, what joins the lines inside one
// (nothing for Chinese and Japanese, a blank otherwise) and normalises the punctuation
// of Chinese and Japanese lines. Lengths are counted in UTF-16 code units, as the views
// count them. Both builders run the cases of tests/shared/paragraphs/cases.json.
namespace lumecta::paragraphs {

struct Point {
    double x = 0;
    double y = 0;
};

// One recognised line as an adapter gives it.
struct SourceLine {
    std::string words;  // UTF-8
    double left = 0, top = 0, width = 0, height = 0;
    // Top-left, top-right, bottom-right, bottom-left; absent: the corners of the box.
    std::optional<std::array<Point, 4>> corners;
    // True: the line ends a paragraph; unset: the builder decides.
    std::optional<bool> ends_paragraph;
    // The provider's language code; empty when it gave none.
    std::string lang;
};

// A line after the builder ran.
struct ComposedLine {
    std::string words;  // normalised, UTF-8
    std::string lang;
    std::string separator;
    bool ends_paragraph = false;
    std::vector<std::string> break_reason;
};

struct ParagraphResult {
    std::vector<ComposedLine> words_result;
    std::string text_all;
    double sum_width = 0;
    std::size_t sum_words_count = 0;
    double max_line_width = 0;
    std::size_t max_line_words_count = 0;
    // The mean width of one character; 0 when there are no characters.
    double avg_word_width = 0;
    std::size_t sum_lines_count = 0;
    std::size_t paragraph_count = 0;
};

ParagraphResult build_paragraphs(const std::vector<SourceLine>& lines);

// Full-width punctuation and curly quotes, as Chinese and Japanese lines get them.
std::string normalise_words(std::string_view words);

// The plain paragraphs of composed lines: each line's words, followed by its separator
// inside a paragraph. An empty result is one empty paragraph, and a text whose last
// line ends a paragraph is followed by one empty paragraph.
std::vector<std::string> paragraph_texts(const std::vector<ComposedLine>& lines);

// The lines of a `local_ocr` answer ({"lines": [{"text", "boundingBox": [[x, y],
// [width, height]]}], "size"}) as the local text adapter of the views makes them.
Result<std::vector<SourceLine>> lines_of_local_result(const nlohmann::json& result);

// The text a user copies from the views for these lines: the builder's paragraphs, one
// per line of text.
std::string composed_text(const std::vector<SourceLine>& lines);

}  // namespace lumecta::paragraphs
