// Measures how long screencapture takes from being started to its overlay window
// being mapped, as the X server reports it (MapNotify on the root window).
//
//   capture_map_latency PROGRAM MODE RUNS
//
// Prints one line of JSON: the mode, every run's milliseconds and their median.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

bool is_capture_window(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return false;
    bool match = hint.res_name && std::strcmp(hint.res_name, "screencapture") == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return match;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PROGRAM MODE RUNS\n", argv[0]);
        return 2;
    }
    const char* program = argv[1];
    const char* mode = argv[2];
    int runs = std::atoi(argv[3]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True);

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        char* args[] = {const_cast<char*>(program), const_cast<char*>("-mode"), const_cast<char*>(mode), nullptr};
        auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, args, environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", program);
            return 1;
        }
        bool mapped = false;
        while (!mapped) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && is_capture_window(display, event.xmap.window))
                mapped = true;
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        // Let the server finish tearing the overlay down before the next run.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        XSync(display, True);
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                      : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf("{\"mode\":\"%s\",\"median_ms\":%.1f,\"runs_ms\":[", mode, median);
    for (std::size_t i = 0; i < times.size(); ++i)
        std::printf("%s%.1f", i ? "," : "", times[i]);
    std::printf("]}\n");
    XCloseDisplay(display);
    return 0;
}
