/*
 * Turns the address and port settings into a checked ListenAddress and tells loopback addresses
 * apart. Numeric addresses are parsed with GLib's GInetAddress. The parsed objects are held in a
 * unique_ptr that drops their GObject reference when it goes out of scope.
 */
#include "utils/local_server/listen_address.h"

#include <cmath>
#include <memory>

#include <gio/gio.h>

#include "common/text.h"

namespace lumecta::local_server {
namespace {

// The address kept as typed, cut short and without control characters, for an error text.
std::string shown(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 64))
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return text.size() > 64 ? out + "..." : out;
}

struct AddressDeleter {
    void operator()(GInetAddress* address) const { g_object_unref(address); }
};
using Address = std::unique_ptr<GInetAddress, AddressDeleter>;

// A numeric IPv4 or IPv6 address; null for anything else, host names included.
Address parse_address(std::string_view text) {
    return Address(g_inet_address_new_from_string(std::string(text).c_str()));
}

}  // namespace

std::string ListenAddress::url() const {
    const bool v6 = address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string ListenAddress::local_url() const {
    ListenAddress local = *this;
    if (auto parsed = parse_address(address); parsed && g_inet_address_get_is_any(parsed.get()))
        local.address = g_inet_address_get_family(parsed.get()) == G_SOCKET_FAMILY_IPV6 ? "::1" : "127.0.0.1";
    return local.url();
}

bool is_loopback_address(std::string_view address) {
    auto parsed = parse_address(address);
    if (!parsed)
        return false;
    if (g_inet_address_get_is_loopback(parsed.get()))
        return true;
    // 127.x.x.x written as an IPv4 address mapped into IPv6 (::ffff:127.0.0.1).
    if (g_inet_address_get_family(parsed.get()) != G_SOCKET_FAMILY_IPV6)
        return false;
    const guint8* bytes = g_inet_address_to_bytes(parsed.get());
    // A mapped address is sixteen bytes: ten zeros, two 0xFF, then the four IPv4 bytes, so byte 12
    // is the first IPv4 byte.
    for (int i = 0; i < 10; ++i)
        if (bytes[i] != 0)
            return false;
    return bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
}

Result<ListenAddress> listen_address_of(const nlohmann::json& address, const nlohmann::json& port) {
    ListenAddress listen;
    if (!address.is_null()) {
        if (!address.is_string())
            return make_error("the server address is not a text");
        const std::string_view typed = trim_ascii_space(address.get_ref<const std::string&>());
        if (!typed.empty()) {
            // Any '%', as in an IPv6 zone such as fe80::1%eth0, is refused here whatever the
            // parser would make of it.
            if (typed.find('%') != std::string_view::npos || !parse_address(typed))
                return make_error("\"" + shown(typed) + "\" is not an IP address (such as 127.0.0.1)");
            listen.address = std::string(typed);
        }
    }
    if (!port.is_null()) {
        const double number = port.is_number() ? port.get<double>() : -1;
        // JSON numbers are read as doubles, so 8080 and 8080.0 pass. The values 8080.5, 0 and
        // 65536 are refused, and so is the text "8080".
        if (!port.is_number() || std::floor(number) != number || number < 1 || number > 65535)
            return make_error("the server port " + port.dump() + " is not a whole number from 1 to 65535");
        listen.port = static_cast<int>(number);
    }
    // This is worked out from the final address, so a missing or empty address setting leaves it
    // true.
    listen.loopback = is_loopback_address(listen.address);
    return listen;
}

}  // namespace lumecta::local_server
