#include <string>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "utils/ocr/local_ocr.h"

namespace lumecta::ocr {
namespace {

TEST(LocalOcrLanguages, maps_tags_in_order_and_skips_unknown_ones) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"zh-Hans,zh-Hant,en-US", {"chi_sim", "chi_tra", "eng"}},
        {"en-US", {"eng"}},
        {"fr-FR, de-DE ,it-IT,es-ES,pt-BR", {"fra", "deu", "ita", "spa", "por"}},
        {"pt-BR,en-US,zh-Hans", {"por", "eng", "chi_sim"}},
        {"ja-JP,en-US,xx", {"eng"}},
        {"en-US,en-US", {"eng"}},
        {"en-us", {}},
        {"", {}},
        {",,,", {}},
    };
    for (const auto& [tags, languages] : cases)
        EXPECT_EQ(tesseract_languages(tags), languages) << tags;
}

// A PNG signature and header chunk claiming a size; no pixel data follows.
std::string png_header(unsigned width, unsigned height) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (unsigned v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((v >> shift) & 0xff);
    bytes += std::string("\x08\x02\0\0\0", 5);
    bytes += std::string("\0\0\0\0", 4);
    // Room for the reader's minimum length; what follows the header is never read.
    bytes += std::string(16, '\0');
    return bytes;
}

TEST(LocalOcr, bad_input_gets_a_clear_error_before_any_engine_runs) {
    LocalRecognizer recognizer;
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"ja-JP,xx", "data:image/png;base64,AAAA", "no supported recognition language"},
        {"en-US", "data:image/png;base64,", "empty"},
        {"en-US", "not a data url", "not a data URL"},
        {"en-US", "data:image/png,plain", "not Base64"},
        {"en-US", "data:image/png;base64,@@@@", "invalid Base64"},
        {"en-US", "data:text/plain;base64," + lumecta::base64_encode("hello, not a picture"), "decoded"},
        {"en-US", "data:image/png;base64," + lumecta::base64_encode(png_header(30000, 30000)), "too large"},
        {"en-US", "data:image/png;base64," + lumecta::base64_encode(png_header(40000, 10)), "too large"},
    };
    for (const auto& [tags, url, reason] : cases) {
        auto result = recognizer.recognise(tags, url);
        ASSERT_FALSE(result) << reason;
        EXPECT_NE(result.error().find(reason), std::string::npos) << result.error();
    }
}

// A GIF of 4 x 4 white pixels cut in two: the header with its colour table, and the
// frame (descriptor and data) without the trailer.
const std::string kGifHead = lumecta::base64_decode("R0lGODdhBAAEAIEAAP///wAAAAAAAAAAAA==").value();
const std::string kGifFrame = lumecta::base64_decode("LAAAAAAEAAQAAAgJAAEIHEiwIICAAA==").value();

// A frame descriptor announcing `width` x `height` pixels, with a little data that
// does not fill them.
std::string gif_frame(unsigned width, unsigned height) {
    std::string frame = std::string("\x2c\0\0\0\0", 5);
    for (unsigned v : {width, height})
        frame += {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    return frame + std::string("\0\x08\x02\x00\x01\0", 6);
}

std::string gif_url(const std::string& gif) { return "data:image/gif;base64," + lumecta::base64_encode(gif); }

TEST(LocalOcr, a_gif_is_read_by_its_first_frame_and_never_decoded_beyond_it) {
    LocalRecognizer recognizer;
    // Leptonica decodes every frame of a GIF before it answers anything, so later
    // frames (a repeated or huge one, or a damaged one as here) must never reach it.
    for (const std::string& later : {gif_frame(30000, 30000), kGifFrame + kGifFrame + kGifFrame}) {
        auto result = recognizer.recognise("en-US", gif_url(kGifHead + kGifFrame + later + ";"));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, R"({"lines":[],"size":[4,4]})");
    }

    std::string wide_screen = kGifHead;
    wide_screen[6] = '\x40', wide_screen[7] = '\x9c';  // 40000 pixels wide
    const std::pair<std::string, std::string> refused[] = {
        {kGifHead + gif_frame(30000, 30000) + ";", "too large"},
        {kGifHead + gif_frame(8000, 8000) + kGifFrame + ";", "too large"},
        {wide_screen + kGifFrame + ";", "too large"},
        {kGifHead + ";", "has no frame"},
        {kGifHead + kGifFrame.substr(0, 14), "damaged"},
        {kGifHead.substr(0, 10), "damaged"},
        {kGifHead + "\x21\xf9\x04\x01", "damaged"},
    };
    for (const auto& [gif, reason] : refused) {
        auto result = recognizer.recognise("en-US", gif_url(gif));
        ASSERT_FALSE(result) << reason;
        EXPECT_NE(result.error().find(reason), std::string::npos) << result.error();
    }
}

TEST(LocalOcr, a_blank_picture_gives_no_lines_and_its_size) {
    // A 4 x 4 white PNG.
    auto png = lumecta::base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAD0lEQVR42mP4jwYYSBcAAHg8P8HhlZXvAAAAAElFTkSuQmCC");
    ASSERT_TRUE(png);
    LocalRecognizer recognizer;
    auto result = recognizer.recognise("en-US", "data:image/png;base64," + lumecta::base64_encode(*png));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, R"({"lines":[],"size":[4,4]})");
}

}  // namespace
}  // namespace lumecta::ocr
