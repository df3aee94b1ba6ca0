// On-device recognition against the `tesseract` command line on the same pictures
// and languages:
//   - our recognizer answers each picture as `local_ocr` does (data URL in, JSON
//     text out), with its engine loaded by the first call and reused afterwards;
//   - the command line loads its languages for every picture, as a program that
//     runs it per capture would.
// Both must read the same text (compared without white space); the goal is that
// local_ocr is at least 1.5 times faster per picture after the first call.
//
//   lumecta_bench_local_ocr LANG_TAGS TESSERACT_LANGS PICTURE.png ...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "utils/ocr/local_ocr.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string without_space(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f')
            out += c;
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The command line's text for one picture, and its wall time.
std::string run_cli(const std::string& picture, const std::string& languages, double& ms) {
    std::string command = "tesseract '" + picture + "' stdout -l " + languages + " 2>/dev/null";
    auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    if (pipe) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    ms = ms_since(start);
    return text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LANG_TAGS TESSERACT_LANGS PICTURE.png ...\n", argv[0]);
        return 2;
    }
    std::string tags = argv[1], languages = argv[2];
    std::vector<std::string> pictures(argv + 3, argv + argc);

    lumecta::ocr::LocalRecognizer recognizer;
    std::vector<double> ours, cli;
    double first_call = 0;
    int same = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        std::string url = "data:image/png;base64," + lumecta::base64_encode(read_file(pictures[i]));
        auto start = Clock::now();
        auto answer = recognizer.recognise(tags, url);
        double ms = ms_since(start);
        if (!answer) {
            std::fprintf(stderr, "%s: %s\n", pictures[i].c_str(), answer.error().c_str());
            return 1;
        }
        if (i == 0)
            first_call = ms;
        else
            ours.push_back(ms);
        std::string our_text;
        auto parsed = nlohmann::json::parse(*answer);
        for (const auto& line : parsed["lines"])
            our_text += line["text"].get<std::string>();

        double cli_ms = 0;
        std::string cli_text = run_cli(pictures[i], languages, cli_ms);
        if (i > 0)
            cli.push_back(cli_ms);
        bool equal = without_space(our_text) == without_space(cli_text);
        same += equal ? 1 : 0;
        if (!equal)
            std::printf("  text differs on %s:\n    local_ocr: %s\n    tesseract: %s\n    answer: %.300s\n",
                        pictures[i].c_str(), without_space(our_text).c_str(), without_space(cli_text).c_str(),
                        answer->c_str());
    }
    double ours_median = median(ours), cli_median = median(cli);
    double speedup = ours_median > 0 ? cli_median / ours_median : 0;
    std::printf("local_ocr (%s), %zu pictures\n", tags.c_str(), pictures.size());
    std::printf("  first call (loads the engine): %.1f ms\n", first_call);
    std::printf("  later calls, median per picture: %.1f ms\n", ours_median);
    std::printf("  tesseract command, median per picture: %.1f ms\n", cli_median);
    std::printf("  same text: %d of %zu pictures\n", same, pictures.size());
    std::printf("  speed-up %.2fx, goal >= 1.5x: %s\n", speedup, speedup >= 1.5 ? "met" : "NOT met");
    return 0;
}
