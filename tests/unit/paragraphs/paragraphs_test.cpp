// The native paragraph builder against the cases shared with the views' builder
// (tests/shared/paragraphs/cases.json): the same inputs must give exactly the same
// outputs, so the local server and the command line build the paragraphs the app shows.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "utils/paragraphs/language.h"
#include "utils/paragraphs/paragraphs.h"

namespace lumecta::paragraphs {
namespace {

using nlohmann::json;

// Parses the shared file once, from LUMECTA_SOURCE_DIR or else the current folder. Exceptions are
// turned off, so a missing or broken file gives a discarded value that are_readable reports
// instead of throwing during static setup.
const json& shared_cases() {
    static const json cases = [] {
        const char* root = std::getenv("LUMECTA_SOURCE_DIR");
        std::ifstream in(std::filesystem::path(root ? root : ".") / "tests/shared/paragraphs/cases.json");
        return json::parse(in, nullptr, false);
    }();
    return cases;
}

// A case's compact line: box = [left, top, width, height]; the local adapter's corners
// unless `corners` gives them or is "none".
SourceLine source_line(const json& line) {
    // Fills a SourceLine from a case's compact line, applying the box, the optional corner
    // override and the optional break and lang fields.
    SourceLine source;
    source.words = line.at("words").get<std::string>();
    const auto& box = line.at("box");
    source.left = box[0].get<double>();
    source.top = box[1].get<double>();
    source.width = box[2].get<double>();
    source.height = box[3].get<double>();
    // Right and bottom are the last pixel inside the box. The box [10, 20, 30, 40] gives the
    // corners (10, 20), (39, 20), (39, 59) and (10, 59).
    const double right = source.left + source.width - 1, bottom = source.top + source.height - 1;
    source.corners = std::array<Point, 4>{Point{source.left, source.top}, Point{right, source.top},
                                          Point{right, bottom}, Point{source.left, bottom}};
    // A string value (such as "none") removes the corners; otherwise four [x, y] pairs replace the
    // derived ones.
    if (line.contains("corners")) {
        if (line["corners"].is_string()) {
            source.corners.reset();
        } else {
            std::array<Point, 4> corners;
            for (std::size_t i = 0; i < 4; ++i)
                corners[i] = {line["corners"][i][0].get<double>(), line["corners"][i][1].get<double>()};
            source.corners = corners;
        }
    }
    // Absent fields leave the SourceLine's own defaults in place.
    if (line.contains("break"))
        source.ends_paragraph = line["break"].get<bool>();
    if (line.contains("lang"))
        source.lang = line["lang"].get<std::string>();
    return source;
}

// Renames the built result to the key names the shared cases expect. The paragraph texts are
// derived from the built lines, so they are compared too.
json output_of(const ParagraphResult& built) {
    json words_result = json::array();
    for (const auto& line : built.words_result)
        words_result.push_back({{"words", line.words},
                                {"lang", line.lang},
                                {"separator", line.separator},
                                {"break", line.ends_paragraph},
                                {"breakReason", line.break_reason}});
    return {{"wordsResult", words_result},
            {"textAll", built.text_all},
            {"sumWidth", built.sum_width},
            {"sumWordsCount", built.sum_words_count},
            {"maxLineWidth", built.max_line_width},
            {"maxLineWordsCount", built.max_line_words_count},
            {"avgWordWidth", built.avg_word_width},
            {"sumLinesCount", built.sum_lines_count},
            {"paragraphCount", built.paragraph_count},
            {"paragraphs", paragraph_texts(built.words_result)}};
}

// Numbers compare by value: the cases write whole numbers without a fraction.
bool same(const json& a, const json& b) {
    // Compares numbers as doubles, so 3 and 3.0 match even though JSON keeps them as different
    // types.
    if (a.is_number() && b.is_number())
        return a.get<double>() == b.get<double>();
    // For objects, equal sizes together with every key of a being found in b mean the two key sets
    // are the same.
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        for (const auto& [key, value] : a.items())
            if (!b.contains(key) || !same(value, b[key]))
                return false;
        return true;
    }
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i]))
                return false;
        return true;
    }
    // Strings, booleans and nulls compare directly.
    return a == b;
}

// Requiring at least 20 build cases catches a file that parses but is empty or cut short.
TEST(SharedParagraphCases, are_readable) {
    ASSERT_TRUE(shared_cases().is_object()) << "set LUMECTA_SOURCE_DIR to the source folder";
    EXPECT_GE(shared_cases()["build"].size(), 20u);
}

// Each entry is a [text, expected language] pair. The text is converted to UTF-16 before it is
// identified.
TEST(SharedParagraphCases, identify_each_text_as_the_views_do) {
    for (const auto& entry : shared_cases()["identify"])
        EXPECT_EQ(identify_language(utf8_to_utf16(entry[0].get<std::string>())), entry[1].get<std::string>())
            << entry[0];
}

TEST(SharedParagraphCases, normalise_each_line_as_the_views_do) {
    for (const auto& entry : shared_cases()["normalise"])
        EXPECT_EQ(normalise_words(entry[0].get<std::string>()), entry[1].get<std::string>()) << entry[0];
}

// Builds each case's lines, runs the whole builder and compares its complete output. On a mismatch
// it prints the case name with both results.
TEST(SharedParagraphCases, build_the_paragraphs_the_views_build) {
    for (const auto& shared : shared_cases()["build"]) {
        std::vector<SourceLine> lines;
        for (const auto& line : shared["lines"])
            lines.push_back(source_line(line));
        const json output = output_of(build_paragraphs(lines));
        EXPECT_TRUE(same(output, shared["expect"]))
            << shared["name"] << "\n  got:      " << output.dump() << "\n  expected: " << shared["expect"].dump();
    }
}

// Only the primary subtag counts, in any case and before "-" or "_". Anything unmapped, the empty
// code and a code starting with "-" all give "en".
TEST(ParagraphBuilder, maps_provider_codes_by_their_primary_subtag) {
    const std::pair<const char*, const char*> cases[] = {
        {"zh", "cmn"}, {"zh-CHS", "cmn"}, {"ZH_tw", "cmn"}, {"ja-JP", "jpn"}, {"ko", "kor"},
        {"fr", "en"},  {"", "en"},        {"-zh", "en"},
    };
    for (const auto& [code, mapped] : cases)
        EXPECT_EQ(map_provider_language(code), mapped) << code;
}

// boundingBox is read as [[left, top], [width, height]]: left 10 and width 30 give the third
// corner x = 10 + 30 - 1 = 39, and top 20 with height 40 give y = 59.
TEST(ParagraphBuilder, reads_local_answers_as_the_local_adapter_does) {
    auto lines = lines_of_local_result(json::parse(
        R"({"lines":[{"text":"Hello","boundingBox":[[10,20],[30,40]]}],"size":[100,100]})"));
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    const auto& line = lines->front();
    EXPECT_EQ(line.words, "Hello");
    EXPECT_EQ(line.left, 10);
    EXPECT_EQ(line.width, 30);
    ASSERT_TRUE(line.corners);
    EXPECT_EQ((*line.corners)[2].x, 39);
    EXPECT_EQ((*line.corners)[2].y, 59);

    // Refused: a non-object answer, non-string text, a short pair and a coordinate that is not a
    // number.
    for (const char* bad : {R"([])", R"({"lines":[{"text":1,"boundingBox":[[0,0],[1,1]]}]})",
                            R"({"lines":[{"text":"a","boundingBox":[[0,0],[1]]}]})",
                            R"({"lines":[{"text":"a","boundingBox":[[0,"0"],[1,1]]}]})"})
        EXPECT_FALSE(lines_of_local_result(json::parse(bad))) << bad;
}

// One line of text per paragraph, each ending in a newline; no lines give the empty string.
TEST(ParagraphBuilder, composed_text_is_the_paragraphs_one_per_line) {
    auto lines = lines_of_local_result(json::parse(
        R"({"lines":[{"text":"Milk, 2 l.","boundingBox":[[0,0],[100,20]]},
                     {"text":"Bread, 1.","boundingBox":[[0,30],[90,20]]}],"size":[200,60]})"));
    ASSERT_TRUE(lines);
    EXPECT_EQ(composed_text(*lines), "Milk, 2 l.\nBread, 1.\n");
    EXPECT_EQ(composed_text({}), "");
}

}  // namespace
}  // namespace lumecta::paragraphs
