/*
 * Checks base64_encode and base64_decode against the RFC 4648 test vectors, round-trips random
 * bytes of every length below 300 while checking base64_encoded_size, and confirms that decode
 * gives an empty result for any text outside the strict, padded, standard alphabet.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lumecta::files {
namespace {

TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
    // The last pair is built with an explicit length so the leading NUL is kept, and its encoding
    // uses both '/' and '+'.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
        {std::string("\0\xFF\xFE", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(base64_encode(bytes), text);
        auto decoded = base64_decode(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytes);
    }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
    // The fixed seed makes each length's bytes the same on every run, so a failing length can be
    // replayed.
    std::mt19937 random(42);
    for (std::size_t length = 0; length < 300; ++length) {
        std::string bytes(length, '\0');
        for (auto& byte : bytes)
            byte = static_cast<char>(random() & 0xFF);
        const auto text = base64_encode(bytes);
        EXPECT_EQ(text.size(), base64_encoded_size(length));
        auto decoded = base64_decode(text);
        ASSERT_TRUE(decoded) << length;
        EXPECT_EQ(*decoded, bytes) << length;
    }
}

TEST(Base64, AppendKeepsExistingPrefix) {
    std::string out = "data:x;base64,";
    base64_encode_append("abc", out);
    EXPECT_EQ(out, "data:x;base64,YWJj");
}

TEST(Base64, RefusesAnythingButStrictPaddedStandardAlphabet) {
    const std::vector<std::string> invalid = {
        "%%%",       "Zg=",       "Zg",        "Z",          "Zg===",     "Z===",      "====",
        "=Zg=",      "Zm9v\n",    " Zm9v",     "Zm9v ",      "Zm9v====",  "Zm9v=",     "Zg==Zg==",
        "Zm=v",      "Zm-v",      "Zm_v",      "Zm9\xC3\xA9", std::string("Zm\0v", 4),
        // Non-zero bits hidden under the padding would give a second encoding
        // of the same bytes.
        "Zh==",      "Zm9=",
    };
    // The list covers missing, excess and mid-text padding, whitespace, URL-safe letters,
    // non-ASCII bytes and an embedded NUL.
    for (const auto& text : invalid)
        EXPECT_FALSE(base64_decode(text)) << text;
}

}  // namespace
}  // namespace lumecta::files
