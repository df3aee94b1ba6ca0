#pragma once

#include <csignal>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>

namespace lumecta::service {

// Blocks SIGINT and SIGTERM for this thread and every thread started after it, so
// that only the waiter of serve_until_signal() ever sees them. Call it before any
// server thread starts.
inline sigset_t block_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Runs a bound server until SIGINT or SIGTERM arrives, then stops it cleanly.
template <typename Server>
void serve_until_signal(Server& server, sigset_t signals, const std::function<void(const std::string&)>& log_line) {
    std::thread waiter([&server, signals, &log_line] {
        int received = 0;
        sigwait(&signals, &received);
        log_line("stopping on signal " + std::to_string(received));
        server.stop();
    });
    server.run();
    // When the server stops for another reason, wake the waiter so it can be joined.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
}

}  // namespace lumecta::service
