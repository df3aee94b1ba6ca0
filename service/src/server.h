#pragma once

#include <memory>
#include <string>

#include "api.h"

namespace httplib {
class Server;
}

// The HTTP front end of the service: POST /api/<path> goes to Api::handle, GET
// /avatars/<id>.svg serves the avatar pictures, everything else is refused.
namespace lumecta::service {

class HttpServer {
public:
    HttpServer(Api& api, LogSink log);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the configured address; port 0 picks a free port. Gives the bound port.
    Result<int> bind(const ListenConfig& listen);
    // Serves until stop() is called (from any thread).
    void run();
    void stop();
    bool running() const;

private:
    void install_routes();

    Api& m_api;
    LogSink m_log;
    std::unique_ptr<httplib::Server> m_server;
};

}  // namespace lumecta::service
