// On-device recognition as the app runs it, on the measuring set and on picture bombs.
//
//   lumecta_bench_local_ocr set SET_DIR OUT.json
//     Hands every picture of SET_DIR/manifest.json to `local_ocr`'s recognizer as the
//     quick window does (its prepared JPEG as a data URL, the default language list,
//     the picture's interface locale), one after the other in one process, and
//     writes each answer and its wall time. The first call loads the engine.
//   lumecta_bench_local_ocr make-bombs DIR
//     Writes the picture bombs into DIR.
//   lumecta_bench_local_ocr bomb FILE
//     Hands one file to the recognizer and prints, as JSON, how long the answer took,
//     the process's peak memory during the call and the answer's error text.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "support/picture_bombs.h"
#include "utils/ocr/local_ocr.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The default of `ocr_text_lang`.
constexpr const char* kDefaultTags = "zh-Hans,zh-Hant,en-US";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string media_type(const std::filesystem::path& path) {
    const auto ext = path.extension().string();
    if (ext == ".jpg")
        return "image/jpeg";
    if (ext == ".tif")
        return "image/tiff";
    return "image/" + ext.substr(1);
}

// A value of /proc/self/status in KiB.
long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

int run_set(const std::filesystem::path& dir, const std::filesystem::path& out) {
    const json manifest = json::parse(read_file(dir / "manifest.json"));
    lumecta::ocr::LocalRecognizer recognizer;
    json results = json::array();
    for (const auto& picture : manifest) {
        const auto file = dir / picture["file"].get<std::string>();
        const std::string url = "data:" + media_type(file) + ";base64," + lumecta::base64_encode(read_file(file));
        const auto start = Clock::now();
        auto answer = recognizer.recognise(kDefaultTags, url, picture["locale"].get<std::string>());
        const double ms = ms_since(start);
        json entry = {{"name", picture["name"]}, {"ms", ms}};
        if (answer)
            entry["answer"] = json::parse(*answer);
        else
            entry["error"] = answer.error();
        results.push_back(std::move(entry));
    }
    std::ofstream(out) << results.dump();
    return 0;
}

int make_bombs(const std::filesystem::path& dir) {
    using namespace lumecta::test;
    std::filesystem::create_directories(dir);
    const std::pair<const char*, std::string> bombs[] = {
        {"gif_20000x20000.gif", gif_bomb(20000, 20000, 1)},
        {"gif_120_frames_5000x5000.gif", gif_bomb(5000, 5000, 120)},
        {"apng_100_frames_4000x4000.png", apng_bomb(4000, 4000, 100)},
        {"tiff_200_pages_4000x4000.tif", tiff_bomb(4000, 4000, 200)},
        {"webp_50_frames_16000x16000.webp", webp_bomb(16000, 16000, 50)},
    };
    for (const auto& [name, bytes] : bombs)
        std::ofstream(dir / name, std::ios::binary) << bytes;
    return 0;
}

int run_bomb(const std::filesystem::path& file) {
    const std::string bytes = read_file(file);
    const std::string url = "data:" + media_type(file) + ";base64," + lumecta::base64_encode(bytes);
    lumecta::ocr::LocalRecognizer recognizer;
    const long before = status_kib("VmRSS");
    // Resets the peak resident size, so the peak read afterwards is the call's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto start = Clock::now();
    auto answer = recognizer.recognise(kDefaultTags, url, "zh");
    const double ms = ms_since(start);
    json report = {{"file", file.filename().string()}, {"bytes", bytes.size()}, {"ms", ms},
                   {"rss_before_kib", before}, {"peak_kib", status_kib("VmHWM")},
                   {"refused", !answer}, {"error", answer ? "" : answer.error()}};
    std::printf("%s\n", report.dump().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "set" && argc == 4)
        return run_set(argv[2], argv[3]);
    if (mode == "make-bombs" && argc == 3)
        return make_bombs(argv[2]);
    if (mode == "bomb" && argc == 3)
        return run_bomb(argv[2]);
    std::fprintf(stderr, "usage: %s set SET_DIR OUT.json | make-bombs DIR | bomb FILE\n", argv[0]);
    return 2;
}
