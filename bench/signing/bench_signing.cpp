// Figures for request signing and whole-file reading:
//   - make_signature signings per second on the calling core, with the real
//     clock, random source and secret and a body like the transport's;
//   - read_file_dataurl throughput on a given file against `base64 -w0` of the
//     same file (best of several runs each).
//
//   lumecta_bench_signing [--seconds S] [--file PATH]
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "cmds/file_commands.h"
#include "cmds/signing.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const std::map<std::string, std::string> kDevice = {
    {"hw_model", "Bench Machine"}, {"os_name", "Debian GNU/Linux 12 (bookworm)"},
    {"os_type", "linux"}, {"os_arch", "x86_64"}, {"os_version", "12 (6.1.0-18-amd64)"},
    {"kernel_version", "6.1.0-18-amd64"}, {"cpu_id", "BFEBFBFF000906EA"}, {"cpu_name", "Total CPU"},
    {"cpu_brand", "Intel(R) Xeon(R) CPU @ 2.20GHz"}, {"cpu_cores", "2"},
    {"mac_address", "02:42:ac:11:00:02"}, {"device_id", "0123456789abcdef0123456789abcdef"},
    {"app_id", "9a1f7c3e-1b2d-11ef-8000-0242ac110002"}, {"app_version", "0.3.1"}};

int bench_signing(double budget) {
    // A body as the transport sends it for an authorisation: the token, the
    // abbreviated picture and a few parameters.
    const std::string body =
        R"({"token":"3f2a9c1e0b7d4e6f8a5c2b1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f",)"
        R"("img":"iVBORw0KGgoAAAANSUhEUgAAAyAAAAJYCAYAAACadoJwAAAAAXNSR0IArs4c6QAAIABJREFUeF7s3Xl4VNX9x",)"
        R"("lang":"auto","batchId":"","width":800,"height":600})";
    std::size_t count = 0;
    std::size_t bytes = 0;
    // The machine may be shared: the rate per core is taken over the CPU time
    // this process got, the wall-clock rate is shown beside it.
    const std::clock_t cpu_start = std::clock();
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 256; ++i) {
            auto result = lumecta::cmds::make_signature(body, kDevice);
            if (!result) {
                std::fprintf(stderr, "signing failed: %s\n", result.error().c_str());
                return 1;
            }
            bytes += result->size();
            ++count;
        }
        elapsed = seconds_since(start);
    } while (elapsed < budget);
    const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    const double per_second = static_cast<double>(count) / cpu_seconds;
    std::printf("make_signature: %.0f signings/s per core (%zu in %.2f s CPU, %.1f us each; "
                "%.0f/s by wall clock over %.2f s; result %zu bytes)%s\n",
                per_second, count, cpu_seconds, 1e6 / per_second,
                static_cast<double>(count) / elapsed, elapsed, bytes / count,
                per_second >= 50000 ? "" : "  [below the 50000/s goal]");
    return 0;
}

int bench_dataurl(const std::string& file) {
    constexpr int kRuns = 5;
    double best_ours = 1e9;
    std::size_t url_size = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        auto url = lumecta::cmds::read_file_dataurl(file);
        const double took = seconds_since(start);
        if (!url) {
            std::fprintf(stderr, "read_file_dataurl failed: %s\n", url.error().c_str());
            return 1;
        }
        url_size = url->get_ref<const std::string&>().size();
        best_ours = std::min(best_ours, took);
    }

    const std::string command = "base64 -w0 '" + file + "' > /dev/null";
    double best_base64 = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "base64 -w0 failed\n");
            return 1;
        }
        best_base64 = std::min(best_base64, seconds_since(start));
    }

    const double file_mb = static_cast<double>(url_size) * 3 / 4 / 1e6;
    const double ratio = best_base64 / best_ours;
    std::printf("read_file_dataurl: %.1f MB in %.1f ms (%.0f MB/s); base64 -w0: %.1f ms (%.0f MB/s); "
                "ratio %.2fx base64%s\n",
                file_mb, best_ours * 1e3, file_mb / best_ours, best_base64 * 1e3,
                file_mb / best_base64, ratio, ratio >= 0.8 ? "" : "  [below the 0.8x goal]");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double budget = 3.0;
    std::string file;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--seconds")
            budget = std::atof(argv[i + 1]);
        else if (flag == "--file")
            file = argv[i + 1];
    }
    if (int status = bench_signing(budget); status != 0)
        return status;
    if (!file.empty())
        return bench_dataurl(file);
    return 0;
}
