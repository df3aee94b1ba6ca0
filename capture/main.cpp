// screencapture: lets the user select part of the screen and prints the selected
// region as one line of Base64 PNG on standard output.
//
//   screencapture -mode general|dynamic
//
// "general" freezes the screen when the program starts and selects on that
// picture; "dynamic" keeps the screen live and takes the picture once the
// selection is drawn. Releasing the mouse button confirms a selection; a click
// without a drag selects nothing. Escape or a right click cancels. The exit code
// is 0 for a picture and for a cancelled selection; failures are explained on
// standard error and end with code 1.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "backend.h"
#include "png_writer.h"
#include "common/base64.h"

namespace {

using lumecta::screencapture::Mode;

// The mode after `-mode`; anything unknown or missing selects on a frozen screen.
Mode parse_mode(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "-mode")
            return std::string_view(argv[i + 1]) == "dynamic" ? Mode::Dynamic : Mode::General;
    return Mode::General;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "screencapture: %s\n", message.c_str());
    return 1;
}

#ifdef LUMECTA_CAPTURE_WAYLAND
std::unique_ptr<lumecta::screencapture::CaptureBackend> make_backend(char**, std::string& error) {
    return lumecta::screencapture::make_wayland_backend(error);
}
#else
// In a Wayland session the Wayland program beside this one takes over, with the
// same arguments and the same contract.
std::unique_ptr<lumecta::screencapture::CaptureBackend> make_backend(char** argv, std::string& error) {
    if (lumecta::screencapture::wayland_session()) {
        std::string self = argv[0];
        char path[4096];
        ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (length > 0)
            self.assign(path, static_cast<std::size_t>(length));
        std::string wayland = self.substr(0, self.rfind('/') + 1) + "screencapture-wayland";
        ::execv(wayland.c_str(), argv);
        error = "cannot start " + wayland + ": " + std::strerror(errno);
        return nullptr;
    }
    return lumecta::screencapture::make_x11_backend(error);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // A reader that went away shows as a write error rather than a silent signal.
    std::signal(SIGPIPE, SIG_IGN);
    Mode mode = parse_mode(argc, argv);

    std::string error;
    auto backend = make_backend(argv, error);
    if (!backend)
        return fail(error);
    auto outcome = backend->run(mode);
    backend.reset();
    if (!outcome.error.empty())
        return fail(outcome.error);
    if (!outcome.picture)
        return 0;

    auto png = lumecta::screencapture::encode_png(*outcome.picture);
    if (!png)
        return fail("cannot encode the picture as PNG");
    std::string line;
    line.reserve(lumecta::base64_encoded_size(png->size()) + 1);
    lumecta::base64_encode_append(*png, line);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        return fail("cannot write the picture to standard output");
    return 0;
}
