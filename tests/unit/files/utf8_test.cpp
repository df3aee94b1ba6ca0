/*
 * Checks is_valid_utf8, to_valid_utf8, valid_utf8_prefix and utf8_sequence_length. The inputs are
 * boundary code points of each sequence length, along with stray, overlong, surrogate,
 * out-of-range and truncated sequences.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumecta::files {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesMalformedSequences) {
    const std::vector<std::string> valid = {
        "", "ascii only, longer than eight bytes", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80",
        "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
        "12345678\xE4\xB8\xAD"};
    // Overlong forms such as C0 80, surrogates from ED A0 80, values past U+10FFFF and sequences
    // cut short must all fail. Some of them follow an eight- or sixteen-byte ASCII run.
    const std::vector<std::string> invalid = {
        "\x80",         "\xBF",         "\xC0\x80",     "\xC1\xBF",        "\xE0\x80\x80",
        "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",  "\xC3",           "\xE4\xB8",
        "\xF0\x9F\x98", "\xC3\x28",     "12345678\xE9", "abcdefgh12345678\xC3"};
    for (const auto& text : valid)
        EXPECT_TRUE(is_valid_utf8(text)) << testing::PrintToString(text);
    for (const auto& text : invalid)
        EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(text);
}

TEST(Utf8, NulBytesAreCharactersLikeAnyOther) {
    const std::string with_nul("a\0b\0\xC3\xA4\0", 7);
    EXPECT_TRUE(is_valid_utf8(with_nul));
    EXPECT_EQ(to_valid_utf8(with_nul), with_nul);
    // Validity stops at 0xFF, so only the two NULs before it form the prefix.
    EXPECT_EQ(valid_utf8_prefix(std::string("\0\0\xFF", 3)), 2u);
}

TEST(Utf8, SequenceLengthAtAByte) {
    const std::string text("a\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80\x80\xC3", 12);
    // The value is nonzero only where a complete, valid sequence starts. Continuation bytes, the
    // stray 0x80 at index 10 and the cut-off C3 at index 11 all give 0.
    const std::size_t expected[] = {1, 2, 0, 3, 0, 0, 4, 0, 0, 0, 0, 0};
    for (std::size_t at = 0; at < text.size(); ++at)
        EXPECT_EQ(utf8_sequence_length(text, at), expected[at]) << at;
    // Asking at the end of the text gives 0 rather than reading past it.
    EXPECT_EQ(utf8_sequence_length(text, text.size()), 0u);
    EXPECT_EQ(utf8_sequence_length("\xED\xA0\x80", 0), 0u);
    EXPECT_EQ(utf8_sequence_length("\xC0\x80", 0), 0u);
}

TEST(Utf8, RepairReplacesEachStrayByteAndKeepsTheRest) {
    EXPECT_EQ(to_valid_utf8("plain"), "plain");
    EXPECT_EQ(to_valid_utf8("caf\xE9"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(to_valid_utf8("\xFF\xFEok\xC3\xA4"), "\xEF\xBF\xBD\xEF\xBF\xBDok\xC3\xA4");
    // A truncated sequence becomes one replacement character per byte, not one for the whole
    // sequence.
    EXPECT_EQ(to_valid_utf8("\xE4\xB8"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xC0\x80\xED\xA0\x80x")));
}

}  // namespace
}  // namespace lumecta::files
