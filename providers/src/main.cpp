// lumecta-providers: local stand-ins for the recognition providers.
//   lumecta-providers --config FILE
#include <csignal>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "provider_server.h"
#include "providers_config.h"
#include "recognizer.h"

using namespace lumecta::providers;

namespace {

void log_line(const std::string& line) {
    static std::mutex mutex;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]", &tm);
    std::lock_guard lock(mutex);
    std::cerr << stamp << " " << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--config") {
        std::cerr << "usage: lumecta-providers --config FILE\n";
        return 2;
    }
    auto config = load_providers_config(argv[2]);
    if (!config) {
        std::cerr << config.error() << "\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Recognizer recognizer(config->languages, config->tessdata, config->recognizer_instances);
    ProviderServer server(config.value(), recognizer, lumecta::service::system_clock_seconds, log_line);
    auto port = server.bind();
    if (!port) {
        log_line(port.error());
        return 1;
    }
    log_line("lumecta-providers listening on " + config->listen.address + ":" + std::to_string(port.value()));
    std::thread waiter([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        log_line("stopping on signal " + std::to_string(received));
        server.stop();
    });
    server.run();
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}
