// lumecta-providers: local stand-ins for the recognition providers.
//   lumecta-providers --config FILE
#include <iostream>
#include <string>

#include "log_line.h"
#include "provider_server.h"
#include "providers_config.h"
#include "recognizer.h"
#include "serve_until_signal.h"

using namespace lumecta::providers;
using lumecta::service::log_line;

int main(int argc, char** argv) {
    // Exactly one "--config FILE" pair is accepted; any other command line gets the usage text and
    // exit status 2.
    if (argc != 3 || std::string(argv[1]) != "--config") {
        std::cerr << "usage: lumecta-providers --config FILE\n";
        return 2;
    }
    auto config = load_providers_config(argv[2]);
    if (!config) {
        std::cerr << config.error() << "\n";
        return 2;
    }
    // Stop signals are blocked before the recognizer and server are built, and the returned set is
    // later handed to serve_until_signal.
    const sigset_t signals = lumecta::service::block_stop_signals();

    Recognizer recognizer(config->languages, config->tessdata, config->recognizer_instances);
    ProviderServer server(config.value(), recognizer, lumecta::service::system_clock_seconds, log_line);
    // The port logged below is the one bind() returns; a failure to bind ends the process with
    // status 1.
    auto port = server.bind();
    if (!port) {
        log_line(port.error());
        return 1;
    }
    log_line("lumecta-providers listening on " + config->listen.address + ":" + std::to_string(port.value()));
    lumecta::service::serve_until_signal(server, signals, log_line);
    return 0;
}
