#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common_result.h"
#include "config.h"

namespace httplib {
class Server;
}

// The HTTP listener shared by the service and the provider stand-ins. The library
// alone trusts its clients too much: it reads a chunked or compressed body without a
// limit, lets a client spend minutes on its request head, keeps five pending
// connections, runs a handful of threads and shares its port with any other process
// that asks. Everything built here closes those gaps the same way for both servers.
namespace lumecta::service {

struct ServerLimits {
    // Largest request body, counted as it arrives.
    std::size_t max_body_bytes = 64 * 1024;
    // The request line and every header field must have arrived within this time
    // from the request's first byte; a client that trickles its head is cut off.
    std::chrono::milliseconds head_deadline{10'000};
    // Time allowed for the body once the head is in.
    std::chrono::milliseconds body_deadline{30'000};
    // Requests handled at once; more wait in the queue instead of in the backlog.
    std::size_t worker_threads = 128;
    // Connections the kernel keeps waiting for accept().
    int listen_backlog = 4096;
    // Requests one plain keep-alive connection may carry before the server closes it.
    // The library's five made a proxy in front open a new connection every fifth request.
    std::size_t keep_alive_requests = 1000;
    // Keep-alive connections waiting for their next request without holding a worker;
    // beyond this many, a connection waits in its worker as before.
    std::size_t max_idle_connections = 16384;
};

// A plain or TLS server (TLS when the listener names a certificate) with the limits
// above. Plain connections get the head and body deadlines; bodies sent in chunks or
// with a content encoding are refused on both before anything of them is read.
Result<std::unique_ptr<httplib::Server>> make_hardened_server(const ListenConfig& listen,
                                                              const ServerLimits& limits);

// Binds the listener's address with SO_REUSEADDR only, so that a port another process
// holds is a clear error instead of a shared port; port 0 picks a free one. Gives the
// bound port.
Result<int> bind_hardened_server(httplib::Server& server, const ListenConfig& listen, const ServerLimits& limits);

}  // namespace lumecta::service
