/*
 * Serves imitations of five recognition providers over HTTP, each on its own route, checking that
 * provider's credentials and signature scheme before it runs the shared Recognizer and shapes the
 * result into that provider's JSON. bind() builds the server from the config and installs the
 * routes, and only then may run() serve. Any handler can be told to fail first: the loopback-only
 * control route stores a Fault per endpoint in m_faults, and each handler calls answer_fault
 * before it does anything else. m_fault_mutex guards both m_faults and m_last_table, which the
 * control route reads and the table handler writes from different requests.
 */
#include "provider_server.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <regex>

#include "crypto.h"
#include "hardened_server.h"
#include "provider_signing.h"
#include "table_grid.h"
#include "workbook.h"

namespace lumecta::providers {

using nlohmann::json;
using service::base64_decode;
using service::base64_encode;
using service::equal_in_constant_time;
using service::make_error;

namespace {

constexpr const char* kJsonType = "application/json;charset=utf-8";

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), kJsonType);
}

// Accepts only a whole, non-empty decimal that fits in 64 bits; "12x", "" and overflowing text
// give nullopt. A leading '-' is accepted, a leading '+' is not.
std::optional<std::int64_t> to_integer(const std::string& text) {
    std::int64_t value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// "[::1]:8080" gives "[::1]" and "example:443" gives "example"; a host with no colon comes back
// unchanged.
std::string strip_port(const std::string& host) {
    if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
    std::size_t colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

// Host values to try: as received, and without the port, because clients differ in
// whether they sign the port of a non-default address.
std::vector<std::string> host_variants(const std::string& host) {
    std::vector<std::string> variants{host};
    if (strip_port(host) != host) variants.push_back(strip_port(host));
    return variants;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Only blanks and tabs are removed; a value made only of them becomes empty.
std::string trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Pairs without '=' are dropped, empty segments from "&&" are skipped, and a repeated key keeps
// its last value. Both names and values are URL-decoded.
std::map<std::string, std::string> parse_form(const std::string& body) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string pair = body.substr(start, end - start);
        std::size_t eq = pair.find('=');
        if (eq != std::string::npos) fields[service::url_decode(pair.substr(0, eq))] = service::url_decode(pair.substr(eq + 1));
        start = end + 1;
    }
    return fields;
}

// key="value" pairs of an iFlytek Authorization value.
std::map<std::string, std::string> parse_quoted_pairs(const std::string& text) {
    // Built once per process; only lower-case names with double-quoted values match, and a
    // repeated name keeps its last value.
    static const std::regex pair_pattern(R"re(([a-z_]+)="([^"]*)")re");
    std::map<std::string, std::string> pairs;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair_pattern); it != std::sregex_iterator(); ++it)
        pairs[(*it)[1].str()] = (*it)[2].str();
    return pairs;
}

// The four corners of a box, top-left first, clockwise.
std::array<int, 8> corners(const Box& box) {
    int right = box.left + box.width, bottom = box.top + box.height;
    return {box.left, box.top, right, box.top, right, bottom, box.left, bottom};
}

std::string corners_text(const Box& box) {
    auto c = corners(box);
    std::string out;
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(c[i]);
    }
    return out;
}

json vertexes(const Box& box) {
    auto c = corners(box);
    json points = json::array();
    for (int i = 0; i < 4; ++i) points.push_back({{"x", c[2 * i]}, {"y", c[2 * i + 1]}});
    return points;
}

std::string sid() { return "lmt" + service::to_hex(service::random_bytes(8)); }

// A picture's Base64 as a provider receives it: line breaks are tolerated, and a '+'
// that a form decoder turned into a blank is put back.
std::optional<std::string> decode_picture(std::string text) {
    // Blanks are restored after line breaks are removed, so "ab\r\ncd ef" becomes "abcd+ef" before
    // decoding.
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    std::replace(text.begin(), text.end(), ' ', '+');
    // Empty text is refused here rather than passed on, so a missing picture is reported as
    // undecodable.
    if (text.empty()) return std::nullopt;
    return base64_decode(text);
}

// Only %, #, & and $ get a backslash: "50%" becomes "50\%". Other LaTeX specials pass through
// unchanged.
std::string escape_latex(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '#' || c == '&' || c == '$') out += '\\';
        out += c;
    }
    return out;
}

json youdao_error(const std::string& code) { return json{{"errorCode", code}, {"requestId", service::random_uuid()}}; }
json xunfei_text_error(int code, const std::string& message) {
    return json{{"header", {{"code", code}, {"message", message + " code=" + std::to_string(code)}, {"sid", sid()}}}};
}
json baidu_error(int code, const std::string& message) {
    // log_id is a random number below 2^30.
    return json{{"error_code", code}, {"error_msg", message}, {"log_id", service::random_below(1u << 30)}};
}
json tencent_error(const std::string& code, const std::string& message) {
    return json{{"Response", {{"Error", {{"Code", code}, {"Message", message}}}, {"RequestId", service::random_uuid()}}}};
}
json xunfei_formula_error(int code, const std::string& message) {
    return json{{"code", code}, {"message", message + " code=" + std::to_string(code)}, {"sid", sid()}};
}
// iFlytek's gateway answers a failed HMAC check with HTTP 401 and this body.
json hmac_refusal(const std::string& message) { return json{{"message", message}}; }

// Runs `answer` and tells the client how long it took in the standard Server-Timing
// header, so that a client's own time can be told from the provider's.
template <typename Answer>
void answer_timed(httplib::Response& res, Answer&& answer) {
    // The steady clock is used so that a change of wall-clock time cannot skew the measurement.
    const auto started = std::chrono::steady_clock::now();
    answer();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    char value[48];
    // The duration is in milliseconds with one decimal, e.g. "answer;dur=12.3". The header is set
    // after answer() has filled the response.
    std::snprintf(value, sizeof value, "answer;dur=%.1f", took.count());
    res.set_header("Server-Timing", value);
}

}  // namespace

// m_youdao_salts is built from m_config, which has just been moved in, so m_config must be
// declared before m_youdao_salts in the class for it to be initialised first.
ProviderServer::ProviderServer(ProvidersConfig config, Recognizer& recognizer, service::Clock clock,
                               service::LogSink log)
    : m_config(std::move(config)),
      m_recognizer(recognizer),
      m_clock(std::move(clock)),
      m_log(std::move(log)),
      m_youdao_salts(m_config.clock_skew_seconds, 1'000'000) {}

// Stopping here lets a server that is still serving be destroyed without an explicit stop().
ProviderServer::~ProviderServer() { stop(); }

// Routes are installed on the new server before it binds. On success the bound port is returned;
// if make_hardened_server fails, m_server stays empty and run() and stop() do nothing.
Result<int> ProviderServer::bind() {
    service::ServerLimits limits;
    limits.max_body_bytes = m_config.max_body_bytes;
    // Pictures are large; their bodies get the time a slow link needs.
    limits.body_deadline = std::chrono::seconds(120);
    auto server = service::make_hardened_server(m_config.listen, limits);
    if (!server) return make_error(server.error());
    m_server = std::move(server.value());
    install_routes();
    return service::bind_hardened_server(*m_server, m_config.listen, limits);
}

void ProviderServer::run() {
    if (m_server) m_server->listen_after_bind();
}

void ProviderServer::stop() {
    if (m_server) m_server->stop();
}

// The window is inclusive on both sides: with a skew of 300 and a clock at 1000, stamps 700 to
// 1300 pass.
bool ProviderServer::fresh(std::int64_t stamp) const {
    std::int64_t now = m_clock();
    return stamp >= now - m_config.clock_skew_seconds && stamp <= now + m_config.clock_skew_seconds;
}

void ProviderServer::install_routes() {
    // Youdao's form body is read here rather than by the library, which refuses
    // form-encoded bodies over 8 KiB (its built-in limit) and so any real picture.
    m_server->Post("/ocrapi", [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
        std::string body;
        // Returning false from the sink makes read report an incomplete body, so a body over
        // max_body_bytes stops being buffered and gets 413 with no JSON.
        const bool complete = read([&](const char* data, std::size_t length) {
            if (body.size() + length > m_config.max_body_bytes) return false;
            body.append(data, length);
            return true;
        });
        if (!complete) {
            res.status = 413;
            return;
        }
        answer_timed(res, [&] { youdao(body, res); });
    });
    m_server->Post("/v1/private/sf8e6aca1",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       answer_timed(res, [&] { xunfei_text(req, res); });
                   });
    m_server->Post("/rest/2.0/ocr/v1/general",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       answer_timed(res, [&] { baidu(req, res); });
                   });
    m_server->Post("/", [this](const httplib::Request& req, httplib::Response& res) {
        answer_timed(res, [&] { tencent(req, res); });
    });
    m_server->Post("/v2/itr", [this](const httplib::Request& req, httplib::Response& res) {
        answer_timed(res, [&] { xunfei_formula(req, res); });
    });
    // The captured group picks the action in control(). Control requests are not timed, and
    // answer_fault never touches them.
    m_server->Post(R"(/control/(fail|reset|last-table))",
                   [this](const httplib::Request& req, httplib::Response& res) { control(req, res); });
    m_server->Get("/health", [](const httplib::Request&, httplib::Response& res) { send_json(res, 200, {{"ok", true}}); });
    m_server->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        // The path without its query: the query of some providers carries signatures.
        if (m_log) m_log(service::printable_line(req.method + " " + req.path + " -> " + std::to_string(res.status)));
    });
}

// Replaces any fault already planned for the endpoint. A numeric code such as 10313 is stored as
// its JSON text "10313". Without "times" the handler's Fault keeps its default remaining count,
// and take_fault erases only counts that start above zero.
Result<service::Unit> ProviderServer::plan_fault(const json& request) {
    if (!request.is_object()) return make_error("the control request must be a JSON object");
    std::string endpoint = request.value("endpoint", "");
    if (std::find(std::begin(kEndpointNames), std::end(kEndpointNames), endpoint) == std::end(kEndpointNames))
        return make_error("unknown endpoint; use youdao, xunfei_text, baidu, tencent or xunfei_formula");
    Fault fault;
    if (request.contains("code")) {
        const json& code = request["code"];
        fault.code = code.is_string() ? code.get<std::string>() : code.dump();
    }
    if (request.contains("message") && request["message"].is_string()) fault.message = request["message"];
    if (request.contains("status")) {
        if (!request["status"].is_number_integer()) return make_error("status must be an integer");
        fault.status = request["status"];
        if (fault.status < 200 || fault.status > 599) return make_error("status must lie between 200 and 599");
    }
    if (request.contains("body")) fault.body = request["body"];
    if (request.contains("times")) {
        if (!request["times"].is_number_integer() || request["times"] < 1) return make_error("times must be a positive integer");
        fault.remaining = request["times"];
    }
    // A request that gives neither code nor body and leaves status at 200 would change nothing, so
    // it is refused.
    if (fault.code.empty() && fault.status == 200 && !fault.body) return make_error("give a code, a status or a body");
    std::lock_guard lock(m_fault_mutex);
    m_faults[endpoint] = fault;
    return service::Unit{};
}

void ProviderServer::reset_faults() {
    std::lock_guard lock(m_fault_mutex);
    m_faults.clear();
}

// The fault is copied before its count is lowered, so the call that uses up the last planned time
// still fails. With times 2, the first call leaves 1 and the second erases the entry. A count of
// zero or below never reaches zero here and lasts until reset.
std::optional<ProviderServer::Fault> ProviderServer::take_fault(const std::string& endpoint) {
    std::lock_guard lock(m_fault_mutex);
    auto it = m_faults.find(endpoint);
    if (it == m_faults.end()) return std::nullopt;
    Fault fault = it->second;
    if (it->second.remaining > 0 && --it->second.remaining == 0) m_faults.erase(it);
    return fault;
}

bool ProviderServer::answer_fault(const std::string& endpoint, httplib::Response& res) {
    auto fault = take_fault(endpoint);
    if (!fault) return false;
    // A planned body is sent as given, with the planned status, and code and message are ignored.
    if (fault->body) {
        send_json(res, fault->status, *fault->body);
        return true;
    }
    // A code that is not a number, such as "InternalError", gives 10029 to the endpoints that need
    // a numeric code. The tencent and youdao bodies keep the code as text, and the youdao body
    // carries no message.
    std::string code = fault->code.empty() ? (endpoint == "tencent" ? "InternalError" : "10029") : fault->code;
    int number = static_cast<int>(to_integer(code).value_or(10029));
    std::string message = fault->message.empty() ? "planned failure" : fault->message;
    json body;
    if (endpoint == "youdao") body = youdao_error(code);
    if (endpoint == "xunfei_text") body = xunfei_text_error(number, message);
    if (endpoint == "baidu") body = baidu_error(number, message);
    if (endpoint == "tencent") body = tencent_error(code, message);
    if (endpoint == "xunfei_formula") body = xunfei_formula_error(number, message);
    send_json(res, fault->status, body);
    return true;
}

void ProviderServer::control(const httplib::Request& req, httplib::Response& res) {
    // Only this machine may plan failures.
    const std::string& peer = req.remote_addr;
    // The check compares the peer address as text, so only these three loopback spellings are
    // accepted.
    if (peer != "127.0.0.1" && peer != "::1" && peer != "::ffff:127.0.0.1") {
        send_json(res, 403, {{"error", "the control endpoint answers loopback callers only"}});
        return;
    }
    if (req.matches[1] == "last-table") {
        std::lock_guard lock(m_fault_mutex);
        // Taken under m_fault_mutex because the table handler writes m_last_table from other
        // requests.
        send_json(res, 200, {{"Data", m_last_table}});
        return;
    }
    if (req.matches[1] == "reset") {
        reset_faults();
        send_json(res, 200, {{"ok", true}});
        return;
    }
    // Parsing without exceptions turns malformed JSON into a discarded value that is not an
    // object, so plan_fault refuses it and the caller gets 400.
    json request = json::parse(req.body, nullptr, false);
    auto planned = plan_fault(request);
    if (!planned) {
        send_json(res, 400, {{"error", planned.error()}});
        return;
    }
    send_json(res, 200, {{"ok", true}});
}

void ProviderServer::youdao(const std::string& body, httplib::Response& res) {
    if (answer_fault("youdao", res)) return;
    auto fields = parse_form(body);
    // fields[key] adds a missing key as empty, so an absent field and an empty one both get 101.
    for (const char* key : {"img", "appKey", "salt", "curtime", "sign", "signType"}) {
        if (fields[key].empty()) return send_json(res, 200, youdao_error("101"));
    }
    // Every youdao answer uses HTTP 200 and reports its outcome only in errorCode.
    if (fields["appKey"] != m_config.youdao.app_key) return send_json(res, 200, youdao_error("108"));
    if (fields["signType"] != "v3") return send_json(res, 200, youdao_error("202"));
    auto curtime = to_integer(fields["curtime"]);
    if (!curtime || !fresh(*curtime)) return send_json(res, 200, youdao_error("206"));
    std::string image_text = fields["img"];
    // The form decoder has turned each '+' of the Base64 into a blank, so the '+' is put back
    // before the signature input is built from the picture.
    std::replace(image_text.begin(), image_text.end(), ' ', '+');
    std::string expected = service::youdao_sign(fields["appKey"], service::youdao_input(image_text), fields["salt"],
                                                fields["curtime"], m_config.youdao.app_secret);
    if (!equal_in_constant_time(expected, fields["sign"])) return send_json(res, 200, youdao_error("202"));
    // The salt is recorded only after the signature has matched, so unsigned requests never fill
    // the cache. A salt already seen gets 207.
    if (m_youdao_salts.remember(fields["salt"], m_clock()) != service::NonceCache::Outcome::fresh)
        return send_json(res, 200, youdao_error("207"));
    auto image = decode_picture(image_text);
    if (!image) return send_json(res, 200, youdao_error("1201"));
    auto recognition = m_recognizer.recognise(*image);
    if (!recognition) return send_json(res, 200, youdao_error("1002"));
    json regions = json::array();
    for (const auto& region : recognition->regions) {
        json lines = json::array();
        std::string region_lang = "en";
        for (const auto& line : region.lines) {
            // One line containing CJK characters is enough to mark its whole region "zh-CHS";
            // otherwise the region stays "en".
            std::string lang = has_cjk(line.text) ? "zh-CHS" : "en";
            if (lang != "en") region_lang = lang;
            json words = json::array();
            for (const auto& word : line.words) words.push_back({{"boundingBox", corners_text(word.box)}, {"word", word.text}});
            lines.push_back({{"boundingBox", corners_text(line.box)}, {"text", line.text}, {"lang", lang}, {"words", words}});
        }
        regions.push_back({{"boundingBox", corners_text(region.box)}, {"dir", "h"}, {"lang", region_lang}, {"lines", lines}});
    }
    send_json(res, 200,
              {{"errorCode", "0"},
               {"requestId", service::random_uuid()},
               {"Result", {{"orientation", "UP"}, {"textAngle", "0"}, {"regions", regions}}}});
}

void ProviderServer::xunfei_text(const httplib::Request& req, httplib::Response& res) {
    if (answer_fault("xunfei_text", res)) return;
    // host, date and authorization come from the request parameters, and the authorization value
    // is itself Base64 of the key="value" pairs.
    std::string host = req.get_param_value("host");
    std::string date = req.get_param_value("date");
    auto authorization = base64_decode(req.get_param_value("authorization"));
    if (host.empty() || date.empty() || !authorization)
        return send_json(res, 401, hmac_refusal("Unauthorized"));
    auto stamp = service::parse_rfc1123_date(date);
    if (!stamp || !fresh(*stamp))
        return send_json(res, 401, hmac_refusal("HMAC signature cannot be verified, a valid date or x-date header is required for HMAC Authentication"));
    // Ports are ignored on both sides, so "example:8080" matches a Host header of "example".
    if (strip_port(host) != strip_port(req.get_header_value("Host")))
        return send_json(res, 401, hmac_refusal("HMAC signature cannot be verified: host does not match"));
    auto pairs = parse_quoted_pairs(*authorization);
    const auto& credentials = m_config.xunfei_text;
    // The request line is rebuilt from the path this server received, and no digest is signed on
    // this route.
    std::string origin = service::xunfei_signature_origin(host, date, "POST " + req.path + " HTTP/1.1", "");
    if (pairs["api_key"] != credentials.api_key || pairs["algorithm"] != "hmac-sha256" ||
        pairs["headers"] != "host date request-line" ||
        !equal_in_constant_time(service::xunfei_signature(credentials.api_secret, origin), pairs["signature"]))
        return send_json(res, 401, hmac_refusal("HMAC signature does not match"));

    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return send_json(res, 200, xunfei_text_error(10029, "request body is not JSON"));
    // body["header"] on a non-const object adds a missing key as null; value() on a null then
    // returns the default, so a missing header gets 10313 rather than an exception.
    if (body["header"].value("app_id", "") != credentials.app_id) return send_json(res, 200, xunfei_text_error(10313, "invalid appid"));
    std::string image_text;
    const json& slot = body["payload"]["image"]["image"];
    if (slot.is_string()) image_text = slot.get<std::string>();
    // The limit applies to the Base64 text, not to the decoded picture: more than 10485760
    // characters get 10222.
    if (image_text.size() > 10 * 1024 * 1024) return send_json(res, 200, xunfei_text_error(10222, "image too large"));
    auto image = decode_picture(image_text);
    if (!image) return send_json(res, 200, xunfei_text_error(40304, "image cannot be decoded"));
    auto recognition = m_recognizer.recognise(*image);
    if (!recognition) return send_json(res, 200, xunfei_text_error(40304, recognition.error()));
    json lines = json::array();
    for (const auto& region : recognition->regions) {
        for (const auto& line : region.lines) {
            json words = json::array();
            for (const auto& word : line.words) words.push_back({{"content", word.text}, {"position", corners(word.box)}});
            lines.push_back({{"text", line.text}, {"position", corners(line.box)}, {"words", words}});
        }
    }
    json document = {{"lines", lines}, {"width", recognition->image_width}, {"height", recognition->image_height}};
    send_json(res, 200,
              {{"header", {{"code", 0}, {"message", "success"}, {"sid", sid()}}},
               {"payload",
                {{"recognizeDocumentRes",
                  {{"compress", "raw"}, {"encoding", "utf8"}, {"format", "json"}, {"text", base64_encode(document.dump())}}}}}});
}

void ProviderServer::baidu(const httplib::Request& req, httplib::Response& res) {
    if (answer_fault("baidu", res)) return;
    std::string token = req.get_param_value("access_token");
    // An absent token gets 100 and a wrong one gets 110, both with HTTP 200.
    if (token.empty()) return send_json(res, 200, baidu_error(100, "Invalid parameter"));
    if (!equal_in_constant_time(token, m_config.baidu.access_token))
        return send_json(res, 200, baidu_error(110, "Access token invalid or no longer valid"));
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return send_json(res, 200, baidu_error(216100, "invalid param"));
    std::string image_text = body.value("base64", "");
    if (image_text.empty()) return send_json(res, 200, baidu_error(216200, "empty image"));
    auto image = decode_picture(image_text);
    if (!image) return send_json(res, 200, baidu_error(216201, "image format error"));
    auto recognition = m_recognizer.recognise(*image);
    // A recognition failure is reported with the same code as an undecodable picture.
    if (!recognition) return send_json(res, 200, baidu_error(216201, "image format error"));
    json words_result = json::array();
    for (const auto& region : recognition->regions) {
        for (const auto& line : region.lines) {
            words_result.push_back({{"words", line.text},
                                    {"location",
                                     {{"left", line.box.left}, {"top", line.box.top},
                                      {"width", line.box.width}, {"height", line.box.height}}},
                                    {"vertexes_location", vertexes(line.box)}});
        }
    }
    send_json(res, 200,
              {{"log_id", service::random_below(1u << 30)},
               {"words_result_num", words_result.size()},
               {"words_result", words_result}});
}

void ProviderServer::tencent(const httplib::Request& req, httplib::Response& res) {
    if (answer_fault("tencent", res)) return;
    // The action is checked before the signature, so an unsupported action is refused even when
    // the request is unsigned.
    if (req.get_header_value("X-TC-Action") != "RecognizeTableOCR")
        return send_json(res, 200, tencent_error("InvalidAction", "The action requested is not supported"));
    const std::string authorization = req.get_header_value("Authorization");
    static const std::regex pattern(
        R"(TC3-HMAC-SHA256 Credential=([^/]+)/(\d{4}-\d{2}-\d{2})/([a-z]+)/tc3_request, SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64}))");
    std::smatch match;
    if (!std::regex_match(authorization, match, pattern))
        return send_json(res, 200, tencent_error("AuthFailure.InvalidAuthorization", "Authorization is invalid"));
    const std::string secret_id = match[1], date = match[2], scope_service = match[3], signed_headers = match[4],
                      signature = match[5];
    if (secret_id != m_config.tencent.secret_id)
        return send_json(res, 200, tencent_error("AuthFailure.SecretIdNotFound", "The SecretId is not found"));
    auto stamp = to_integer(req.get_header_value("X-TC-Timestamp"));
    if (!stamp || !fresh(*stamp))
        return send_json(res, 200, tencent_error("AuthFailure.SignatureExpire", "Signature expired"));
    // The scope date must be the UTC day of X-TC-Timestamp, so a request signed just before
    // midnight with the next day's date fails.
    if (scope_service != "ocr" || date != service::utc_ymd(*stamp))
        return send_json(res, 200, tencent_error("AuthFailure.InvalidAuthorization", "Credential scope is invalid"));

    bool verified = false;
    // Every Host variant is tried and the loop does not stop at a match; one match among them is
    // enough.
    for (const auto& host : host_variants(req.get_header_value("Host"))) {
        std::string canonical_headers;
        std::size_t start = 0;
        // Names come in the order given in SignedHeaders, so "content-type;host" yields
        // "content-type:<value>\nhost:<host>\n". The host line uses the variant under test, and
        // every value is trimmed and lower-cased.
        while (start <= signed_headers.size()) {
            std::size_t end = signed_headers.find(';', start);
            std::string name = signed_headers.substr(start, end == std::string::npos ? std::string::npos : end - start);
            std::string value = name == "host" ? host : req.get_header_value(name.c_str());
            canonical_headers += name + ":" + lower(trim(value)) + "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // The canonical request has an empty query line and ends with the SHA-256 hex of the raw
        // body, so any change to the body breaks the signature.
        std::string canonical_request = "POST\n" + req.path + "\n\n" + canonical_headers + "\n" + signed_headers + "\n" +
                                        service::sha256_hex(req.body);
        std::string string_to_sign = "TC3-HMAC-SHA256\n" + std::to_string(*stamp) + "\n" + date +
                                     "/ocr/tc3_request\n" + service::sha256_hex(canonical_request);
        if (equal_in_constant_time(service::tc3_signature(m_config.tencent.secret_key, date, "ocr", string_to_sign),
                                   signature))
            verified = true;
    }
    if (!verified)
        return send_json(res, 200, tencent_error("AuthFailure.SignatureFailure",
                                                 "The provided credentials could not be validated. Please check your signature is correct."));
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("ImageBase64") || !body["ImageBase64"].is_string())
        return send_json(res, 200, tencent_error("InvalidParameter", "ImageBase64 is missing"));
    auto image = decode_picture(body["ImageBase64"].get<std::string>());
    if (!image) return send_json(res, 200, tencent_error("FailedOperation.ImageDecodeFailed", "Image decode failed"));
    // read_table gives the cell layout and make_workbook turns it into the bytes sent as Data,
    // which are Base64-encoded below.
    auto read = read_table(m_recognizer, *image);
    if (!read) return send_json(res, 200, tencent_error("FailedOperation.ImageDecodeFailed", read.error()));
    const TableLayout& table = read.value();
    auto workbook = make_workbook(table);
    if (!workbook) return send_json(res, 200, tencent_error("FailedOperation.UnKnowError", workbook.error()));
    json cells = json::array();
    for (const auto& cell : table.cells)
        cells.push_back({{"RowTl", cell.row}, {"RowBr", cell.row + cell.rows}, {"ColTl", cell.col},
                         {"ColBr", cell.col + cell.cols}, {"Text", cell.text}});
    std::string data = base64_encode(workbook.value());
    {
        // The latest table is kept so that the control route's last-table action can return the
        // same Data that was last sent.
        std::lock_guard lock(m_fault_mutex);
        m_last_table = data;
    }
    send_json(res, 200,
              {{"Response",
                {{"TableDetections", json::array({{{"Type", 1}, {"Cells", cells}}})},
                 {"Data", data},
                 {"RequestId", service::random_uuid()}}}});
}

void ProviderServer::xunfei_formula(const httplib::Request& req, httplib::Response& res) {
    if (answer_fault("xunfei_formula", res)) return;
    const auto& credentials = m_config.xunfei_formula;
    std::string date = req.get_header_value("Date");
    auto stamp = service::parse_rfc1123_date(date);
    if (!stamp || !fresh(*stamp))
        return send_json(res, 401, hmac_refusal("HMAC signature cannot be verified, a valid date or x-date header is required for HMAC Authentication"));
    std::string digest = req.get_header_value("Digest");
    // The body must hash to the Digest header exactly, with the "SHA-256=" prefix, before the
    // Authorization header is read.
    if (!equal_in_constant_time(digest, "SHA-256=" + base64_encode(service::sha256_raw(req.body))))
        return send_json(res, 401, hmac_refusal("HMAC signature does not match: digest"));
    // On this route the pairs come straight from the Authorization header, not Base64-decoded from
    // a parameter, and the digest is one of the signed headers.
    auto pairs = parse_quoted_pairs(req.get_header_value("Authorization"));
    bool verified = pairs["api_key"] == credentials.api_key && pairs["algorithm"] == "hmac-sha256" &&
                    pairs["headers"] == "host date request-line digest";
    if (verified) {
        verified = false;
        for (const auto& host : host_variants(req.get_header_value("Host"))) {
            std::string origin = service::xunfei_signature_origin(host, date, "POST " + req.path + " HTTP/1.1", digest);
            if (equal_in_constant_time(service::xunfei_signature(credentials.api_secret, origin), pairs["signature"]))
                verified = true;
        }
    }
    if (!verified) return send_json(res, 401, hmac_refusal("HMAC signature does not match"));
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return send_json(res, 200, xunfei_formula_error(10029, "request body is not JSON"));
    if (body["common"].value("app_id", "") != credentials.app_id)
        return send_json(res, 200, xunfei_formula_error(10313, "invalid appid"));
    std::string image_text;
    if (body["data"]["image"].is_string()) image_text = body["data"]["image"].get<std::string>();
    // As on the text route, the 10 MiB limit counts Base64 characters.
    if (image_text.size() > 10 * 1024 * 1024) return send_json(res, 200, xunfei_formula_error(10222, "image too large"));
    auto image = decode_picture(image_text);
    if (!image) return send_json(res, 200, xunfei_formula_error(40304, "image cannot be decoded"));
    auto recognition = m_recognizer.recognise(*image);
    if (!recognition) return send_json(res, 200, xunfei_formula_error(40304, recognition.error()));
    json regions = json::array();
    for (const auto& region : recognition->regions) {
        for (const auto& line : region.lines) {
            auto c = corners(line.box);
            regions.push_back({{"type", "text"},
                               {"coord", {{"x", {c[0], c[2], c[4], c[6]}}, {"y", {c[1], c[3], c[5], c[7]}}}},
                               {"recog",
                                {{"content", " ifly-latex-begin " + escape_latex(line.text) + " ifly-latex-end "},
                                 {"element", json::array()}}}});
        }
    }
    send_json(res, 200, {{"code", 0}, {"message", "success"}, {"sid", sid()}, {"data", {{"region", regions}}}});
}

}  // namespace lumecta::providers
