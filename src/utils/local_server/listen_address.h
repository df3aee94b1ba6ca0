#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumecta::local_server {

// The address the server listens on when the user chose none: this computer only.
inline constexpr const char* kDefaultAddress = "127.0.0.1";
inline constexpr int kDefaultPort = 8888;

// Where the local server listens, read from the settings `serve_local_addr` and
// `serve_local_port`.
struct ListenAddress {
    // An IPv4 or IPv6 address in its numeric form.
    std::string address = kDefaultAddress;
    int port = kDefaultPort;
    // Only loopback addresses serve this computer alone; any other address needs the
    // access token with every recognition request.
    bool loopback = true;

    // "http://127.0.0.1:8888", "http://[::1]:8888".
    std::string url() const;
    // The address to open from this computer: the loopback address of the same family
    // in place of an address that stands for every interface (0.0.0.0, ::).
    std::string local_url() const;
};

// Reads and checks the two settings. The address must be a numeric IPv4 or IPv6
// address (blanks around it ignored); a missing or empty address is the default. The
// port must be a whole number from 1 to 65535; a missing one is the default.
Result<ListenAddress> listen_address_of(const nlohmann::json& address, const nlohmann::json& port);

// True for 127.0.0.0/8, ::1 and IPv4 loopback written as an IPv6 mapped address.
bool is_loopback_address(std::string_view address);

}  // namespace lumecta::local_server
