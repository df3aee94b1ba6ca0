/*
 * Checks are made in order (bytes first, then scheme, then host), so an address with a space is
 * refused as such whatever its scheme; the first failure's text is the answer.
 */
#include "shell/plugins/opener/browser_url.h"

#include <cctype>

namespace lumecta::plugins::opener {

Status check_browser_url(const std::string& url) {
    for (char c : url) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return make_error("refusing to open an address with spaces or control characters");
    }
    auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") {
        std::string shown = scheme.empty() ? "an address without a scheme" : scheme + ":";
        return make_error("only http: and https: addresses can be opened in the browser, not " + shown);
    }
    // "//" and then a host: "http:foo" or "https:///path" name no server.
    std::string rest = url.substr(colon + 1);
    if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/' || rest[2] == '?' || rest[2] == '#')
        return make_error("the address " + url + " names no host");
    return ok_status();
}

}  // namespace lumecta::plugins::opener
