/*
 * Turns the JSON arguments of a fetch request into a FetchRequest. parse_fetch_args reads url,
 * method, headers, body and timeout in that order, one parser each, and returns the first error;
 * every error text carries the bad_args prefix. A body contributes its bytes and, unless the
 * caller set one, a Content-Type header. The multipart and URL-encoded form writers and the
 * status-phrase table are public helpers, and parse_body uses the multipart pair.
 */
#include "shell/plugins/http/fetch_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <random>

#include "common/base64.h"

namespace lumecta::http {
namespace {

using nlohmann::json;

Error bad_args(const std::string& what) { return make_error("invalid fetch request: " + what); }

// The library's own name for the JSON type, such as "number" or "array", used in error texts.
std::string type_name(const json& value) { return value.type_name(); }

// Lengths are compared first, then the bytes after std::tolower, so "content-type" equals
// "Content-Type".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Header names and methods are HTTP tokens; anything else could split the
// request line or a header line and smuggle a second request.
bool is_token(std::string_view text) {
    // Together with letters and digits, these make up the HTTP token characters; spaces, colons,
    // quotes and control characters are all excluded.
    static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kExtra.find(c) != std::string_view::npos;
    });
}

bool is_safe_header_value(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; a view built from the literal alone would
    // stop before it and miss embedded NULs.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Absent and null both count as missing; the string is not otherwise checked here.
Result<std::string> parse_url(const json& args) {
    const auto it = args.find("url");
    if (it == args.end() || it->is_null()) {
        return bad_args("url is missing");
    }
    if (!it->is_string()) {
        return bad_args("url must be a string, not " + type_name(*it));
    }
    return it->get<std::string>();
}

// Absent or null gives GET.
Result<std::string> parse_method(const json& args) {
    const auto it = args.find("method");
    if (it == args.end() || it->is_null()) {
        return std::string("GET");
    }
    if (!it->is_string()) {
        return bad_args("method must be a string, not " + type_name(*it));
    }
    const std::string method = it->get<std::string>();
    if (!is_token(method)) {
        return bad_args("method \"" + method + "\" is not a valid HTTP method");
    }
    // The views spell methods in lower case ("post"); the standard ones go out in
    // upper case, as a browser's fetch does, and custom ones exactly as given.
    static constexpr std::array<std::string_view, 7> kStandard = {"GET",     "HEAD",  "POST", "PUT",
                                                                  "DELETE", "PATCH", "OPTIONS"};
    // Example: "post" gives "POST", while "Purge" is not standard and goes out as "Purge".
    for (const auto standard : kStandard) {
        if (equals_ignoring_case(method, standard)) {
            return std::string(standard);
        }
    }
    return method;
}

// The value type is checked before the name. A Content-Length header passes every check yet is
// dropped without error. Repeated names are all kept, in order.
Status add_header(HeaderList& headers, const std::string& name, const json& value) {
    if (!value.is_string()) {
        return bad_args("the value of header \"" + name + "\" must be a string, not " + type_name(value));
    }
    if (!is_token(name)) {
        return bad_args("header name \"" + name + "\" is not a valid HTTP header name");
    }
    const std::string text = value.get<std::string>();
    if (!is_safe_header_value(text)) {
        return bad_args("the value of header \"" + name + "\" contains a line break");
    }
    // The length always follows from the body that is really sent.
    if (!equals_ignoring_case(name, "Content-Length")) {
        headers.emplace_back(name, text);
    }
    return ok_status();
}

// Headers come either as an object or as a list of pairs. Objects iterate in nlohmann::json's key
// order, sorted by name, so only the list form keeps the caller's order and allows the same name
// twice.
Result<HeaderList> parse_headers(const json& args) {
    HeaderList headers;
    const auto it = args.find("headers");
    if (it == args.end() || it->is_null()) {
        return headers;
    }
    if (it->is_object()) {
        for (const auto& [name, value] : it->items()) {
            if (auto added = add_header(headers, name, value); !added) {
                return Error{added.error()};
            }
        }
        return headers;
    }
    if (!it->is_array()) {
        return bad_args("headers must be a list of [name, value] pairs or an object, not " + type_name(*it));
    }
    for (const auto& pair : *it) {
        // Only the name's type is checked here; the value's type is left to add_header, so both
        // forms share one message.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
            return bad_args("each header must be a [name, value] pair of strings, not " + pair.dump());
        }
        if (auto added = add_header(headers, pair[0].get<std::string>(), pair[1]); !added) {
            return Error{added.error()};
        }
    }
    return headers;
}

// Example: "SGk" and "SGk=" both decode to "Hi", as does the list [72, 105].
Result<std::string> parse_bytes_payload(const json& payload) {
    if (payload.is_string()) {
        // Pages may leave the padding out, as some encoders do.
        auto decoded = base64_decode(payload.get_ref<const std::string&>(), Base64Padding::Optional);
        if (!decoded) {
            return bad_args("body.payload of a Bytes body is not valid Base64");
        }
        return std::move(*decoded);
    }
    // A list of byte values is accepted too, which is how a byte array looks in JSON.
    if (payload.is_array()) {
        std::string bytes;
        bytes.reserve(payload.size());
        for (const auto& item : payload) {
            // Non-integer numbers such as 1.5, and values outside 0 to 255, are refused item by
            // item.
            if (!item.is_number_integer() || item.get<int64_t>() < 0 || item.get<int64_t>() > 255) {
                return bad_args("body.payload of a Bytes body must hold byte values 0 to 255, found " +
                                item.dump());
            }
            bytes += static_cast<char>(item.get<int64_t>());
        }
        return bytes;
    }
    return bad_args("body.payload of a Bytes body must be a Base64 string, not " + type_name(payload));
}

// Objects give their fields sorted by name; the list form keeps the caller's order and allows
// repeated names.
Result<HeaderList> parse_form_payload(const json& payload) {
    HeaderList fields;
    if (payload.is_object()) {
        for (const auto& [name, value] : payload.items()) {
            if (!value.is_string()) {
                return bad_args("form field \"" + name + "\" must be a string, not " + type_name(value));
            }
            fields.emplace_back(name, value.get<std::string>());
        }
    } else if (payload.is_array()) {
        // Pairs keep their order, which an object cannot promise.
        for (const auto& pair : payload) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
                return bad_args("each form field must be a [name, value] pair of strings, not " +
                                pair.dump());
            }
            fields.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    } else {
        return bad_args("body.payload of a Form body must be an object of strings, not " +
                        type_name(payload));
    }
    return fields;
}

// The encoded body and the Content-Type it implies.
struct Body {
    std::string bytes;
    std::string content_type;
};

// A missing or null body gives an empty optional, which parse_fetch_args treats as no body.
// body.type is matched exactly, case included.
Result<std::optional<Body>> parse_body(const json& args) {
    const auto it = args.find("body");
    if (it == args.end() || it->is_null()) {
        return std::optional<Body>{};
    }
    if (!it->is_object()) {
        return bad_args("body must be an object {type, payload}, not " + type_name(*it));
    }
    const auto type_it = it->find("type");
    if (type_it == it->end() || !type_it->is_string()) {
        return bad_args("body.type must be one of \"Json\", \"Text\", \"Bytes\", \"Form\"");
    }
    const std::string type = type_it->get<std::string>();
    const auto payload_it = it->find("payload");
    // A present payload that is null is accepted here; for a Json body it becomes the text "null".
    if (payload_it == it->end()) {
        return bad_args("body.payload is missing");
    }
    const json& payload = *payload_it;

    if (type == "Json") {
        // Compact, as JSON.stringify writes it; the payload came from parsed JSON,
        // so replacing invalid UTF-8 only guards against a caller that built it by hand.
        return std::optional<Body>{
            Body{payload.dump(-1, ' ', false, json::error_handler_t::replace), "application/json"}};
    }
    if (type == "Text") {
        if (!payload.is_string()) {
            return bad_args("body.payload of a Text body must be a string, not " + type_name(payload));
        }
        return std::optional<Body>{Body{payload.get<std::string>(), "text/plain;charset=UTF-8"}};
    }
    if (type == "Bytes") {
        auto bytes = parse_bytes_payload(payload);
        if (!bytes) {
            return Error{bytes.error()};
        }
        return std::optional<Body>{Body{std::move(*bytes), "application/octet-stream"}};
    }
    // Form bodies are always sent as multipart. A fresh boundary is drawn for them and carried in
    // the Content-Type after "boundary=".
    if (type == "Form") {
        auto fields = parse_form_payload(payload);
        if (!fields) {
            return Error{fields.error()};
        }
        std::string boundary = form_boundary(*fields);
        return std::optional<Body>{
            Body{form_multipart(*fields, boundary), "multipart/form-data; boundary=" + boundary}};
    }
    return bad_args("body.type \"" + type + "\" is not one of \"Json\", \"Text\", \"Bytes\", \"Form\"");
}

// JSON read from text holds non-negative integers as unsigned, JSON built in code
// as signed: both count.
bool is_whole_number(const json& value) {
    // Example: 5 read from text is unsigned and 5 built in code is signed, and both are accepted;
    // -1 and 2.0 are not.
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

// Example: {secs: 2, nanos: 1500000} gives 2000 + 2 = 2002 ms, and {secs: 0} gives 1 ms. An absent
// or null timeout gives no timeout.
Result<std::optional<std::chrono::milliseconds>> parse_timeout(const json& args) {
    using Timeout = std::optional<std::chrono::milliseconds>;
    const auto it = args.find("timeout");
    if (it == args.end() || it->is_null()) {
        return Timeout{};
    }
    if (!it->is_object()) {
        return bad_args("timeout must be an object {secs, nanos}, not " + type_name(*it));
    }
    const auto secs_it = it->find("secs");
    if (secs_it == it->end() || !is_whole_number(*secs_it)) {
        return bad_args("timeout.secs must be a whole number of seconds, 0 or more");
    }
    uint64_t nanos = 0;
    // Absent or null nanos count as 0.
    if (const auto nanos_it = it->find("nanos"); nanos_it != it->end() && !nanos_it->is_null()) {
        if (!is_whole_number(*nanos_it) || nanos_it->get<uint64_t>() >= 1'000'000'000) {
            return bad_args("timeout.nanos must be a whole number from 0 to 999999999");
        }
        nanos = nanos_it->get<uint64_t>();
    }
    // Seconds beyond a few centuries are as good as none; capping avoids overflow.
    constexpr uint64_t kMaxSecs = 10'000'000'000ULL;
    // With the cap, secs * 1000 is at most 1e13, well inside both uint64_t and the int64_t count
    // of milliseconds.
    const uint64_t secs = std::min(secs_it->get<uint64_t>(), kMaxSecs);
    // Partial milliseconds round up, and a zero duration still means "time out at
    // once" rather than the transfer library's "never".
    const uint64_t millis = std::max<uint64_t>(1, secs * 1000 + (nanos + 999'999) / 1'000'000);
    return Timeout{std::chrono::milliseconds(static_cast<int64_t>(millis))};
}

// The check ignores case, so a caller's "content-type" suppresses the default.
bool has_header(const HeaderList& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return equals_ignoring_case(header.first, name); });
}

}  // namespace

// Appends 24 hex digits drawn from std::random_device to a fixed prefix. It retries until no field
// name or value contains the result; with no fields, the first draw is returned.
std::string form_boundary(const HeaderList& fields) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device random;
    for (;;) {
        std::string boundary = "----lumecta-form-";
        for (int i = 0; i < 24; ++i)
            boundary += kDigits[random() % 16];
        // A boundary must not occur inside the parts it separates.
        bool clashes = false;
        for (const auto& [name, value] : fields)
            clashes = clashes || name.find(boundary) != std::string::npos || value.find(boundary) != std::string::npos;
        if (!clashes)
            return boundary;
    }
}

// Each field becomes one part: "--" and the boundary, a Content-Disposition line with the quoted
// name, a blank line, then the value and CRLF. A final "--" boundary "--" line closes the body.
// Field a=1 with boundary B gives "--B\r\nContent-Disposition: form-data;
// name=\"a\"\r\n\r\n1\r\n--B--\r\n", and no fields give only the closing line. Values are written
// raw, which is why form_boundary avoids any boundary found in them.
std::string form_multipart(const HeaderList& fields, std::string_view boundary) {
    // Field names are quoted in the part header; quotes and line breaks in them are
    // percent-encoded as browsers do, so a name cannot end its header early.
    auto quoted_name = [](std::string_view name) {
        std::string out;
        for (char c : name) {
            if (c == '"')
                out += "%22";
            else if (c == '\r')
                out += "%0D";
            else if (c == '\n')
                out += "%0A";
            else
                out += c;
        }
        return out;
    };
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--";
        body += boundary;
        body += "\r\nContent-Disposition: form-data; name=\"" + quoted_name(name) + "\"\r\n\r\n";
        body += value;
        body += "\r\n";
    }
    body += "--";
    body += boundary;
    body += "--\r\n";
    return body;
}

// Letters, digits and * - . _ are kept, a space becomes '+', and every other byte becomes %XX in
// upper-case hex; pairs are joined with '&'. Example: [("q", "a b"), ("x", "&")] gives
// "q=a+b&x=%26".
std::string form_urlencode(const HeaderList& fields) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto encode = [](std::string& out, std::string_view text) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte) || c == '*' || c == '-' || c == '.' || c == '_') {
                out += c;
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[byte >> 4];
                out += kHex[byte & 15];
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) {
            out += '&';
        }
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

// Anything but an object is refused before any member is read.
Result<FetchRequest> parse_fetch_args(const json& args) {
    if (!args.is_object()) {
        return bad_args("arguments must be an object, not " + type_name(args));
    }
    FetchRequest request;
    auto url = parse_url(args);
    if (!url) {
        return Error{url.error()};
    }
    request.url = std::move(*url);

    auto method = parse_method(args);
    if (!method) {
        return Error{method.error()};
    }
    request.method = std::move(*method);

    auto headers = parse_headers(args);
    if (!headers) {
        return Error{headers.error()};
    }
    request.headers = std::move(*headers);

    auto body = parse_body(args);
    if (!body) {
        return Error{body.error()};
    }
    // Example: a Json body with no headers gets "Content-Type: application/json", while a caller's
    // "content-type: text/json" is kept as the only one.
    if (*body) {
        if (!has_header(request.headers, "Content-Type")) {
            request.headers.emplace_back("Content-Type", (*body)->content_type);
        }
        request.body = std::move((*body)->bytes);
    }

    // The timeout is read after the body, so a bad body is the error reported even when the
    // timeout is bad too.
    auto timeout = parse_timeout(args);
    if (!timeout) {
        return Error{timeout.error()};
    }
    request.timeout = *timeout;
    return request;
}

// Known codes give their standard phrase, and any other code, such as 299 or a negative number,
// gives an empty view. Every view refers to a string literal, so it stays valid for the whole
// program.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

}  // namespace lumecta::http
