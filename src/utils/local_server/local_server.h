#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.h"
#include "utils/local_server/listen_address.h"
#include "utils/local_server/ocr_api.h"
#include "utils/local_server/recognition_gate.h"

namespace httplib {
class Server;
struct Request;
}

namespace lumecta::local_server {

// Recognises one picture as `local_ocr` does: language tags and a data URL in, the JSON
// text of the lines out, or an error text.
using RecogniseFn = std::function<Result<std::string>(std::string_view tags, std::string_view data_url)>;

struct ServerOptions {
    ListenAddress listen;
    // Required with every recognition request when the address is not a loopback one.
    std::string token;
    RecogniseFn recognise;
    // The language tags used when a request names none: the stored `ocr_text_lang`.
    std::function<std::string()> default_lang;
    // Recognitions at once, and how many more may wait for their turn.
    std::size_t running = 2;
    std::size_t waiting = 8;
    // How long a request may wait for its turn before it is answered "busy".
    std::chrono::milliseconds queue_deadline{30'000};
    // The request head, and then its body, must have arrived within these times.
    std::chrono::milliseconds head_deadline{10'000};
    std::chrono::milliseconds body_deadline{20'000};
    // Threads that read requests and answer them; more than the recognitions that may
    // run and wait, so that a full queue is still answered "busy" at once.
    std::size_t connection_threads = 16;
};

// The local recognition server: POST /api/ocr, GET /api/health and GET /api/doc on the
// chosen address, served by threads of its own. Runs from `start` until `stop` or
// destruction.
class LocalServer {
public:
    // Binds the address and starts serving; a port in use or an address this computer
    // does not have is an error, and nothing keeps running then.
    static Result<std::unique_ptr<LocalServer>> start(ServerOptions options);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // The port it listens on (the one chosen when the options asked for port 0).
    int port() const { return m_port; }

    // How many requests wait in line for the recognizer.
    std::size_t queued() const { return m_gate.waiting(); }

    // Stops accepting, turns away waiting requests, waits for running ones to finish.
    void stop();

private:
    explicit LocalServer(ServerOptions options);
    void install_routes();
    // The refusal of a request from a web page or addressed to another host, if any.
    std::optional<ApiAnswer> refused(const httplib::Request& req) const;

    ServerOptions m_options;
    RecognitionGate m_gate;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace lumecta::local_server
