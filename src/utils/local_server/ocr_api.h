#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "utils/local_server/listen_address.h"

// What the local recognition server's endpoints answer, apart from the sockets: the
// requests they accept, the replies and errors they give, and the API document page.
namespace lumecta::local_server {

// Largest request body: a Base64 picture in JSON is a third larger than the picture,
// and 20 MiB holds any screenshot or scan within the recognizer's 50 million pixels
// in its usual compressed forms.
inline constexpr std::size_t kMaxBodyBytes = 20 * 1024 * 1024;

// An answer of the API: an HTTP status and a JSON body. Errors are {"error": text}.
struct ApiAnswer {
    int status = 200;
    nlohmann::json body;
};

ApiAnswer api_error(int status, std::string message);

// One picture to recognise: a data URL, as `local_ocr` takes it, and the language tags.
struct OcrRequest {
    std::string data_url;
    std::string lang;
};

using OcrRequestOrError = std::variant<OcrRequest, ApiAnswer>;

// A JSON request: {"image": Base64 of the picture or a data URL, "lang": optional tags
// as one comma-separated text or a list}. Blanks and line breaks inside the Base64
// are ignored, and its padding may be left out. Without `lang`, `default_lang`.
OcrRequestOrError ocr_request_from_json(std::string_view body, const std::string& default_lang);

// A multipart request: the bytes of its `file` part and its optional `lang` field.
OcrRequestOrError ocr_request_from_upload(std::string_view picture, const std::optional<std::string>& lang,
                                          const std::string& default_lang);

// The reply to a recognised picture: the line records and size exactly as `local_ocr`
// gives them, plus `text`, the paragraphs the app's views build from those lines, one
// per line of text. `local_result` is the recognizer's JSON text.
ApiAnswer ocr_reply(std::string_view local_result);

// The API document: what each endpoint takes and answers, with examples that use the
// server's own address, and whether the access token is needed.
std::string api_document(const ListenAddress& listen);

}  // namespace lumecta::local_server
