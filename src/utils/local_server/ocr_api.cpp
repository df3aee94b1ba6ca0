/*
 * Turns HTTP request bodies into recognition requests, turns recognizer output into JSON answers,
 * and writes the HTML page for /api/doc. Both body forms, JSON and a multipart upload, end in
 * request_for. It checks the picture and the language tags and builds the data URL the recognizer
 * takes. ocr_reply adds the composed paragraph text to the recognizer's own JSON. Every error is
 * an ApiAnswer with a status and an {"error": ...} body built by api_error.
 */
#include "utils/local_server/ocr_api.h"

#include "common/base64.h"
#include "utils/files/mime.h"
#include "utils/ocr/local_ocr.h"
#include "utils/ocr/supported_tags.h"
#include "utils/paragraphs/paragraphs.h"

namespace lumecta::local_server {
namespace {

// The tags to use, or an error naming the supported ones when none of them is known.
std::variant<std::string, ApiAnswer> checked_tags(std::string tags) {
    // The tags are kept as given when they map to any Tesseract language. Only a list that maps to
    // none is refused, and it is quoted cut to 100 characters.
    if (ocr::tesseract_languages(tags).empty())
        return api_error(400, "no supported language in \"" + tags.substr(0, 100) + "\"; supported: " +
                                  ocr::supported_language_tags());
    return tags;
}

OcrRequestOrError request_for(std::string_view picture, std::string tags) {
    // An empty picture is refused before the languages are looked at, so it gets this error even
    // when the tags are wrong too.
    if (picture.empty())
        return api_error(400, "the picture is empty");
    auto checked = checked_tags(std::move(tags));
    if (auto* error = std::get_if<ApiAnswer>(&checked))
        return *error;
    // The media type in the data URL comes from the picture's leading bytes, not from anything the
    // client named.
    return OcrRequest{files::data_url_of(picture), std::get<std::string>(checked)};
}

std::string without_blanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Base64 wrapped over several lines, as many tools write it, decodes once spaces, tabs and
    // line breaks are removed.
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            out += c;
    return out;
}

}  // namespace

ApiAnswer api_error(int status, std::string message) {
    return {status, nlohmann::json{{"error", std::move(message)}}};
}

OcrRequestOrError ocr_request_from_json(std::string_view body, const std::string& default_lang) {
    // Parsing with exceptions off yields a discarded value for text that is not JSON, so bad input
    // becomes a 400 instead of a throw.
    const auto request = nlohmann::json::parse(body, nullptr, false);
    if (request.is_discarded())
        return api_error(400, "the body is not JSON; send {\"image\": \"<Base64 of the picture>\"}");
    if (!request.is_object())
        return api_error(400, "the body is not a JSON object; send {\"image\": \"<Base64 of the picture>\"}");
    const auto image = request.find("image");
    if (image == request.end() || !image->is_string())
        return api_error(400, "\"image\" is missing or not a text: send the picture as Base64 or as a data URL");

    std::string_view encoded = image->get_ref<const std::string&>();
    if (encoded.starts_with("data:")) {
        // Only the part before the first comma is checked. "data:image/png;base64,iVBOR..." passes
        // and leaves the Base64 after the comma, whatever media type it names; a data URL without
        // ";base64" there is refused.
        const auto comma = encoded.find(',');
        if (comma == std::string_view::npos || !encoded.substr(0, comma).ends_with(";base64"))
            return api_error(400, "\"image\" is a data URL that does not hold Base64");
        encoded.remove_prefix(comma + 1);
    }
    // Padding is optional, so Base64 with its trailing "=" left off is accepted too.
    const auto picture = base64_decode(without_blanks(encoded), Base64Padding::Optional);
    if (!picture)
        return api_error(400, "\"image\" is not valid Base64");

    std::string tags = default_lang;
    // A missing or null lang keeps the default and a text is used as given. A list is joined with
    // commas: ["en-US", "de"] becomes "en-US,de".
    if (const auto lang = request.find("lang"); lang != request.end() && !lang->is_null()) {
        if (lang->is_string()) {
            tags = lang->get<std::string>();
        } else if (lang->is_array()) {
            // The default is dropped once a list is given, so an empty list yields empty tags,
            // which checked_tags then judges.
            tags.clear();
            for (const auto& tag : *lang) {
                if (!tag.is_string())
                    return api_error(400, "\"lang\" must be a text or a list of texts such as [\"en-US\"]");
                tags += (tags.empty() ? "" : ",") + tag.get<std::string>();
            }
        } else {
            return api_error(400, "\"lang\" must be a text or a list of texts such as [\"en-US\"]");
        }
    }
    return request_for(*picture, std::move(tags));
}

OcrRequestOrError ocr_request_from_upload(std::string_view picture, const std::optional<std::string>& lang,
                                          const std::string& default_lang) {
    // An upload whose lang field is empty falls back to the default, as a missing one does.
    return request_for(picture, lang && !lang->empty() ? *lang : default_lang);
}

ApiAnswer ocr_reply(std::string_view local_result) {
    // A recognizer result that lines_of_local_result cannot read becomes a 500 carrying its error
    // text.
    auto reply = nlohmann::json::parse(local_result, nullptr, false);
    auto lines = paragraphs::lines_of_local_result(reply);
    if (!lines)
        return api_error(500, lines.error());
    // The composed text is added beside the recognizer's own fields, which are returned unchanged.
    reply["text"] = paragraphs::composed_text(*lines);
    return {200, std::move(reply)};
}

std::string api_document(const ListenAddress& listen) {
    const std::string url = listen.url();
    // The Authorization line goes into the curl examples only when the server needs a token, and
    // its backslash continues the previous shell line.
    const std::string auth = listen.loopback ? "" : " \\\n  -H 'Authorization: Bearer YOUR_TOKEN'";
    const std::string access =
        listen.loopback
            ? "<p>This server listens on <code>" + listen.address +
                  "</code>, so only programs on this computer can reach it; it needs no token.</p>"
            : "<p>This server listens on <code>" + listen.address +
                  "</code>, which other computers may reach. Every recognition request must carry the access "
                  "token shown in Lumecta's settings, in the header <code>Authorization: Bearer YOUR_TOKEN</code>; "
                  "a request without it, or with another token, is answered with 401.</p>";
    // The page is built by concatenation around raw string literals. The body limit is shown in
    // whole MiB by integer division, and the language list comes from the same
    // supported_language_tags used in error messages.
    std::string html = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Lumecta local recognition API</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{font:15px/1.5 system-ui,sans-serif;max-width:52rem;margin:2rem auto;padding:0 1rem;color:#1f2328;background:#fff}
h1{font-size:1.6rem}h2{font-size:1.2rem;margin-top:2rem}code,pre{font-family:ui-monospace,monospace;background:#f5f6f8}
pre{padding:.75rem;border:1px solid #e3e5e8;border-radius:6px;overflow-x:auto}table{border-collapse:collapse}
td,th{border:1px solid #e3e5e8;padding:.3rem .6rem;text-align:left;vertical-align:top}
@media (prefers-color-scheme: dark){body{background:#1e1f22;color:#e6e6e6}code,pre{background:#2b2d31}
pre,td,th{border-color:#3a3c42}}
</style></head><body>
<h1>Lumecta local recognition API</h1>
<p>Lumecta recognises text in pictures on this computer, without any network service, and answers over HTTP
at <code>)" + url + R"(</code>. The server runs while offline mode and the local server are switched on in
Lumecta's settings.</p>
)" + access + R"(
<h2>POST /api/ocr</h2>
<p>Recognises one picture (PNG, JPEG, BMP, TIFF, GIF, WebP; at most 50 million pixels and 32767 pixels on a side;
the request body at most )" + std::to_string(kMaxBodyBytes / (1024 * 1024)) + R"( MiB). Send either</p>
<ul><li>JSON: <code>{"image": "&lt;Base64 of the picture, or a data URL&gt;", "lang": "en-US"}</code>, or</li>
<li>a multipart form with the picture in the part <code>file</code> and, optionally, a field <code>lang</code>.</li></ul>
<p><code>lang</code> is optional: one or more of )" + ocr::supported_language_tags() + R"(, as a comma-separated text (or, in
JSON, a list), in order of preference. Without it the recognition language chosen in Lumecta's settings is used.</p>
<pre>curl )" + url + R"(/api/ocr)" + auth + R"( \
  -F file=@screenshot.png -F lang=en-US</pre>
<pre>curl )" + url + R"(/api/ocr)" + auth + R"( \
  -H 'Content-Type: application/json' \
  -d "{\"image\": \"$(base64 -w0 screenshot.png)\"}"</pre>
<p>The answer is JSON:</p>
<pre>{
  "lines": [{"text": "First line", "boundingBox": [[12, 8], [240, 22]]}, ...],
  "size": [1920, 1080],
  "text": "First line second line\nNext paragraph"
}</pre>
<table><tr><th>lines</th><td>one entry per recognised line, in reading order; <code>boundingBox</code> is
[[x, y], [width, height]] in picture pixels from the top-left corner</td></tr>
<tr><th>size</th><td>[width, height] of the picture</td></tr>
<tr><th>text</th><td>the lines joined into paragraphs as Lumecta shows them, one paragraph per line of text</td></tr></table>
<h2>GET /api/health</h2>
<p>Answers <code>{"status": "ok", "version": "&hellip;"}</code> while the server runs.</p>
<h2>Errors</h2>
<p>Every error is JSON, <code>{"error": "what went wrong"}</code>, with one of these statuses:</p>
<table>
<tr><th>400</th><td>the body is not JSON, has no <code>image</code>, holds invalid Base64, or names no supported language</td></tr>
<tr><th>401</th><td>the access token is missing or wrong</td></tr>
<tr><th>403</th><td>the request came from a web page, or named a host other than this computer</td></tr>
<tr><th>404, 405</th><td>an unknown path, or a method the path does not take</td></tr>
<tr><th>408</th><td>the request did not arrive in time</td></tr>
<tr><th>411, 413, 415</th><td>a body sent in chunks, a body larger than the limit, a body of another kind or compressed</td></tr>
<tr><th>422</th><td>the picture cannot be decoded or is too large to recognise</td></tr>
<tr><th>503</th><td>busy: too many pictures are waiting; try again after the number of seconds in <code>Retry-After</code></td></tr>
</table>
</body></html>
)";
    return html;
}

}  // namespace lumecta::local_server
