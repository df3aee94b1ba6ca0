#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "unit/support/picture_bombs.h"
#include "utils/ocr/local_ocr.h"
#include "utils/ocr/text_reader.h"

namespace lumecta::ocr {
namespace {

TEST(LocalOcrLanguages, maps_tags_in_order_and_skips_unknown_ones) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"zh-Hans,zh-Hant,en-US", {"chi_sim", "chi_tra", "eng"}},
        {"en-US", {"eng"}},
        {"fr-FR, de-DE ,it-IT,es-ES,pt-BR", {"fra", "deu", "ita", "spa", "por"}},
        {"pt-BR,en-US,zh-Hans", {"por", "eng", "chi_sim"}},
        {"ja-JP,en-US,xx", {"jpn", "eng"}},
        {"ja,ja-JP", {"jpn"}},
        {"en-US,en-US", {"eng"}},
        {"en-us", {}},
        {"", {}},
        {",,,", {}},
    };
    for (const auto& [tags, languages] : cases)
        EXPECT_EQ(tesseract_languages(tags), languages) << tags;
}

TEST(LocalOcrLanguages, both_chinese_scripts_become_the_one_the_user_reads) {
    const std::tuple<std::string, std::string, std::vector<std::string>> cases[] = {
        {"zh-Hans,zh-Hant,en-US", "zh", {"chi_sim", "eng"}},
        {"zh-Hans,zh-Hant,en-US", "en", {"chi_sim", "eng"}},
        {"zh-Hans,zh-Hant,en-US", "", {"chi_sim", "eng"}},
        {"zh-Hans,zh-Hant,en-US", "zhtw", {"chi_tra", "eng"}},
        {"zh-Hans,zh-Hant,en-US", "zh_TW.UTF-8", {"chi_tra", "eng"}},
        {"zh-Hans,zh-Hant,en-US", "zh-HK", {"chi_tra", "eng"}},
        {"zh-Hans,zh-Hant,en-US", "ja", {"jpn", "eng"}},
        {"zh-Hans,zh-Hant,en-US", "ja_JP.UTF-8", {"jpn", "eng"}},
        {"en-US,zh-Hant,zh-Hans", "zh", {"eng", "chi_sim"}},
        {"zh-Hans,zh-Hant,ja", "ja", {"jpn"}},
        // A single script the user chose stays, whatever the interface speaks.
        {"zh-Hant,en-US", "zh", {"chi_tra", "eng"}},
        {"zh-Hans", "zhtw", {"chi_sim"}},
        {"fr-FR", "ja", {"fra"}},
    };
    for (const auto& [tags, locale, languages] : cases)
        EXPECT_EQ(tesseract_languages(tags, locale), languages) << tags << " / " << locale;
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

std::string data_url(const std::string& type, const std::string& bytes) {
    return "data:" + type + ";base64," + lumecta::base64_encode(bytes);
}

TEST(LocalOcr, bad_input_gets_a_clear_error_before_any_engine_runs) {
    LocalRecognizer recognizer;
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"ko-KR,xx", "data:image/png;base64,AAAA", "no supported recognition language"},
        {"en-US", "data:image/png;base64,", "empty"},
        {"en-US", "not a data url", "not a data URL"},
        {"en-US", "data:image/png,plain", "not Base64"},
        {"en-US", "data:image/png;base64,@@@@", "invalid Base64"},
        {"en-US", data_url("text/plain", "hello, not a picture"), "decoded"},
        {"en-US", data_url("image/png", png_header(30000, 30000)), "too large"},
        {"en-US", data_url("image/png", png_header(40000, 10)), "too large"},
        {"en-US", data_url("image/gif", "GIF89a\x10"), "damaged"},
    };
    for (const auto& [tags, url, reason] : cases) {
        auto result = recognizer.recognise(tags, url);
        ASSERT_FALSE(result) << reason;
        EXPECT_NE(result.error().find(reason), std::string::npos) << result.error();
    }
    EXPECT_TRUE(recognizer.loaded_language_sets().empty());
}

// Pictures that decode to billions of pixels from a few megabytes: each is refused
// from its structure alone, with a text that says why.
TEST(LocalOcr, picture_bombs_are_refused_from_their_structure) {
    using namespace lumecta::test;
    LocalRecognizer recognizer;
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"image/gif", gif_bomb(20000, 20000, 1), "20000 x 20000 pixels"},
        {"image/gif", gif_bomb(5000, 5000, 120), "120 frames, the first of 5000 x 5000 pixels"},
        {"image/png", apng_bomb(4000, 4000, 100), "100 frames"},
        {"image/tiff", tiff_bomb(4000, 4000, 200), "200 frames"},
        {"image/tiff", tiff_bomb(60000, 100, 1), "60000 x 100 pixels"},
        {"image/webp", webp_bomb(5000, 5000, 50), "50 frames"},
        {"image/webp", webp_bomb(16000, 16000, 1), "16000 x 16000 pixels"},
    };
    for (const auto& [type, bytes, reason] : cases) {
        auto result = recognizer.recognise("en-US", data_url(type, bytes));
        ASSERT_FALSE(result) << reason;
        EXPECT_NE(result.error().find("too large to recognise"), std::string::npos) << result.error();
        EXPECT_NE(result.error().find(reason), std::string::npos) << result.error();
    }
}

TEST(LocalOcr, an_animation_of_modest_frames_is_read_from_its_first_frame) {
    using namespace lumecta::test;
    // Forty blank frames of 300 x 200: far under the limit together.
    const std::string gif = gif_bomb(300, 200, 40);
    auto layout = read_layout(gif);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->frames, 40);
    EXPECT_EQ(layout->all_pixels, 40LL * 300 * 200);
    EXPECT_LT(layout->first_frame.size(), gif.size() / 10);
    LocalRecognizer recognizer;
    auto result = recognizer.recognise("en-US", data_url("image/gif", gif));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, R"({"lines":[],"size":[300,200]})");
}

// The test's own helper writes "FIRST PAGE" on the first frame and "SECOND PAGE" on
// the second, in each of the formats that hold several.
std::string two_frame_picture(const std::string& extension) {
    const char* source = std::getenv("LUMECTA_SOURCE_DIR");
    const auto path = std::filesystem::temp_directory_path() / ("lumecta-two-frames-" + std::to_string(::getpid()) + extension);
    const std::string command = std::string("/usr/bin/python3 '") + (source ? source : ".") +
                                "/tests/unit/ocr/make_animation.py' '" + path.string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    return bytes;
}

TEST(LocalOcr, pictures_of_several_frames_are_read_from_their_first_frame_only) {
    LocalRecognizer recognizer;
    for (const auto& [extension, type] : {std::pair{".gif", "image/gif"}, std::pair{".webp", "image/webp"},
                                          std::pair{".png", "image/png"}, std::pair{".tif", "image/tiff"}}) {
        const std::string bytes = two_frame_picture(extension);
        ASSERT_FALSE(bytes.empty()) << extension << " could not be made";
        auto layout = read_layout(bytes);
        ASSERT_TRUE(layout) << layout.error();
        EXPECT_EQ(layout->frames, 2) << extension;
        auto result = recognizer.recognise("en-US", data_url(type, bytes));
        ASSERT_TRUE(result) << extension << ": " << result.error();
        const auto lines = nlohmann::json::parse(*result)["lines"];
        ASSERT_EQ(lines.size(), 1u) << extension << ": " << *result;
        EXPECT_EQ(lines[0]["text"], "FIRST PAGE") << extension;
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
    // frames must never reach it; small ones are passed over, and a file whose frames
    // together are huge is refused from their descriptors (in the table below).
    for (const std::string& later : {kGifFrame + kGifFrame + kGifFrame}) {
        auto result = recognizer.recognise("en-US", gif_url(kGifHead + kGifFrame + later + ";"));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, R"({"lines":[],"size":[4,4]})");
    }

    std::string wide_screen = kGifHead;
    wide_screen[6] = '\x40', wide_screen[7] = '\x9c';  // 40000 pixels wide
    const std::pair<std::string, std::string> refused[] = {
        {kGifHead + gif_frame(30000, 30000) + ";", "too large"},
        {kGifHead + kGifFrame + gif_frame(30000, 30000) + ";", "too large"},
        {kGifHead + gif_frame(8000, 8000) + kGifFrame + ";", "too large"},
        {wide_screen + kGifFrame + ";", "too large"},
        {kGifHead + ";", "decoded"},
        {kGifHead + kGifFrame.substr(0, 14), "decoded"},
        {kGifHead.substr(0, 10), "decoded"},
        {kGifHead + "\x21\xf9\x04\x01", "decoded"},
    };
    for (const auto& [gif, reason] : refused) {
        auto result = recognizer.recognise("en-US", gif_url(gif));
        ASSERT_FALSE(result) << reason;
        EXPECT_NE(result.error().find(reason), std::string::npos) << reason << ": " << result.error();
    }
}

TEST(LocalOcr, a_blank_picture_gives_no_lines_and_its_size) {
    // A 4 x 4 white PNG.
    auto png = lumecta::base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAD0lEQVR42mP4jwYYSBcAAHg8P8HhlZXvAAAAAElFTkSuQmCC");
    ASSERT_TRUE(png);
    LocalRecognizer recognizer;
    auto result = recognizer.recognise("en-US", data_url("image/png", *png));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, R"({"lines":[],"size":[4,4]})");
}

TEST(LocalOcr, engines_are_kept_per_language_set_and_at_most_two_stay_loaded) {
    auto png = lumecta::base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAD0lEQVR42mP4jwYYSBcAAHg8P8HhlZXvAAAAAElFTkSuQmCC");
    ASSERT_TRUE(png);
    const std::string url = data_url("image/png", *png);
    LocalRecognizer recognizer;
    ASSERT_TRUE(recognizer.recognise("en-US,fr-FR", url));
    ASSERT_TRUE(recognizer.recognise("fr-FR,en-US", url));
    EXPECT_EQ(recognizer.loaded_language_sets(), std::vector<std::string>{"eng+fra"});
    for (const char* tags : {"de-DE", "it-IT", "es-ES,en-US", "fr-FR"})
        ASSERT_TRUE(recognizer.recognise(tags, url)) << tags;
    // The two used last, the most recent first.
    EXPECT_EQ(recognizer.loaded_language_sets(), (std::vector<std::string>{"fra", "eng+spa"}));
}

// Tesseract's OpenMP loops would run a second thread that only spins. The limit
// that stops them belongs to each thread, and the app recognises on whichever
// worker takes the command: every one of them must be held to one thread.
TEST(LocalOcr, every_thread_that_recognises_runs_tesseract_on_itself_alone) {
    using GetLevels = int (*)();
    const auto get_levels = reinterpret_cast<GetLevels>(dlsym(RTLD_DEFAULT, "omp_get_max_active_levels"));
    if (!get_levels)
        GTEST_SKIP() << "this Tesseract was built without OpenMP";
    auto png = lumecta::base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAD0lEQVR42mP4jwYYSBcAAHg8P8HhlZXvAAAAAElFTkSuQmCC");
    ASSERT_TRUE(png);
    const std::string url = data_url("image/png", *png);
    LocalRecognizer recognizer;
    for (int worker = 0; worker < 3; ++worker) {
        int levels = -1;
        std::thread([&] {
            if (recognizer.recognise("en-US", url))
                levels = get_levels();
        }).join();
        EXPECT_EQ(levels, 0) << "worker " << worker;
    }
}

TEST(TextReading, blanks_go_between_cjk_and_beside_cjk_punctuation_only) {
    const std::pair<std::string, std::string> cases[] = {
        {"安 静 。 渔 船 ，", "安静。渔船，"},
        {"你 好 ！ 世 界 ？", "你好！世界？"},
        {"（ 注 意 ） 「 重 要 」", "（注意）「重要」"},
        {"使 用 Docker 部 署", "使用 Docker 部署"},
        {"金 额 : 100 元", "金额: 100 元"},
        {"完 成 , 谢 谢 .", "完成, 谢谢."},
        {"“ 忘 记 密 码 ”", "“忘记密码”"},
        {"こ ん に ち は 、 世 界", "こんにちは、世界"},
        {"Hello world, again.", "Hello world, again."},
        {"안녕 하세요", "안녕 하세요"},
        {"a  b", "a  b"},
    };
    for (const auto& [read, joined] : cases)
        EXPECT_EQ(join_cjk(read), joined) << read;
}

}  // namespace
}  // namespace lumecta::ocr
