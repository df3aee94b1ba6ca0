#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumecta::http {

// Header lines in the order they are sent or were received; names may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request of `plugin:http|fetch` after its arguments were checked.
struct FetchRequest {
    std::string url;
    // Upper case for the standard methods, otherwise as the caller spelled it.
    std::string method = "GET";
    // The caller's headers, plus the body's content type when the caller gave none.
    HeaderList headers;
    std::optional<std::string> body;
    // No value means the client's default time-out.
    std::optional<std::chrono::milliseconds> timeout;
};

// Checks and converts the args object of `plugin:http|fetch`:
//   {url, method?, headers?: [[name, value], ...] | {name: value},
//    body?: {type: "Json"|"Text"|"Bytes"|"Form", payload}, timeout?: {secs, nanos?}}
// Every refusal is one readable text naming the offending field.
Result<FetchRequest> parse_fetch_args(const nlohmann::json& args);

// The body text of a "Form" payload: application/x-www-form-urlencoded pairs.
std::string form_urlencode(const HeaderList& fields);

// A Form body: multipart form data with one text part per field, in order.
std::string form_multipart(const HeaderList& fields, std::string_view boundary);
// A random boundary that occurs in none of the fields.
std::string form_boundary(const HeaderList& fields);

// The standard reason phrase of an HTTP status, or an empty text for an unknown one.
std::string_view reason_phrase(long status);

}  // namespace lumecta::http
