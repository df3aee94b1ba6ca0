/*
 * Runs the whole recognition chain in one process. The service's Api hands out signed
 * authorisations, and the test posts each one to a local ProviderServer. That server recognises
 * the picture with a Recognizer and checks signatures, times, app keys and replays. The suite's
 * state is static and built once: a rendered picture, the server running on its own thread, one
 * store, and one Api per text engine. The Api clock is shifted by an atomic offset that SetUp
 * zeroes before each test, and SetUp also clears injected faults. Separate tests drive the
 * Recognizer directly on Chinese text, ruled and borderless tables, non-pictures and oversized
 * pictures.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "api.h"
#include "canonical.h"
#include "crypto.h"
#include "provider_server.h"
#include "provider_signing.h"
#include "recognizer.h"
#include "store.h"
#include "support/picture_bombs.h"
#include "table_grid.h"

namespace lumecta::providers {
namespace {

using nlohmann::json;
using service::base64_decode;
using service::base64_encode;

// The service config takes this secret and authorise signs with it, so every request the test
// builds is one the service accepts.
const std::string kSecret(75, 's');

// Reads the whole file in 8 KiB chunks; an unopenable file gives an empty string, which callers
// treat as a failed render.
std::string read_file(const std::filesystem::path& path) {
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[8192];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
        std::fclose(file);
    }
    return bytes;
}

// Captures only standard output, and the exit status is ignored, so a failed command shows up as
// empty output or a missing file.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// Renders the lines into a PNG with Pillow and gives its Base64.
std::string rendered_picture(const std::filesystem::path& dir, const std::vector<std::string>& lines) {
    // A random hex name keeps several pictures rendered into one folder from overwriting each
    // other.
    std::filesystem::path out = dir / ("picture-" + service::to_hex(service::random_bytes(4)) + ".png");
    // The script gets the output path first, then one quoted argument per line of text.
    std::string command = "/usr/bin/python3 '" LUMECTA_PROVIDERS_TEST_DIR "/render_text.py' '" + out.string() + "'";
    for (const auto& line : lines) command += " '" + line + "'";
    run(command);
    std::string bytes = read_file(out);
    // Not fatal: an empty picture still returns, as the Base64 of nothing.
    EXPECT_FALSE(bytes.empty()) << "the picture could not be rendered";
    return base64_encode(bytes);
}

// The service and the provider stand-ins, sharing one set of credentials, with the
// client's adapters written out as the tests' way of calling them.
class ProviderChainTest : public ::testing::Test {
protected:
    // Order matters. The server must be bound before the service config is built, because every
    // provider URL needs its port. It must also be running before any test posts to it.
    static void SetUpTestSuite() {
        s_dir = std::filesystem::temp_directory_path() / ("lumecta-providers-test-" + service::to_hex(service::random_bytes(6)));
        std::filesystem::create_directories(s_dir);
        s_picture = rendered_picture(s_dir, {"Lumecta reads 2026", "Second line here"});
        s_recognizer = std::make_unique<Recognizer>("eng", "", 2);

        ProvidersConfig providers;
        // Port 0 lets the system choose a free port; bind reports the real one.
        providers.listen.port = 0;
        // These credentials must match the ones given to the service below, or the server refuses
        // everything the service signs.
        providers.youdao = {"yd-key", "yd-secret"};
        providers.xunfei_text = {"1a2b3c4d", "xt-key", "xt-secret"};
        providers.xunfei_formula = {"1a2b3c4d", "xf-key", "xf-secret"};
        providers.baidu.access_token = "24.baidu-token";
        providers.tencent = {"AKIDlumectaLocalDevelopmentId0000001", "tc-secret"};
        s_providers = std::make_unique<ProviderServer>(providers, *s_recognizer);
        auto port = s_providers->bind();
        ASSERT_TRUE(port.ok()) << port.error();
        s_port = port.value();
        // run blocks until stop is called in TearDownTestSuite, so it needs its own thread.
        s_thread = std::thread([] { s_providers->run(); });

        service::ServiceConfig config;
        config.database = (s_dir / "service.db").string();
        config.signing_secret = kSecret;
        // Lets authorise send an empty token.
        config.allow_anonymous_recognition = true;
        config.recognitions_per_minute = 0;
        config.password_ops_limit = 1;
        config.password_mem_limit_bytes = 8192;
        // Every provider URL points at the local server; path_of later drops the scheme and host,
        // keeping only the path.
        std::string base = "http://127.0.0.1:" + std::to_string(s_port);
        config.providers.youdao = {base + "/ocrapi", "yd-key", "yd-secret"};
        config.providers.xunfei_text = {base + "/v1/private/sf8e6aca1", "1a2b3c4d", "xt-key", "xt-secret"};
        config.providers.xunfei_formula = {base + "/v2/itr", "1a2b3c4d", "xf-key", "xf-secret"};
        config.providers.baidu = {base + "/rest/2.0/ocr/v1/general", "24.baidu-token"};
        config.providers.tencent = {base + "/", "AKIDlumectaLocalDevelopmentId0000001", "tc-secret"};
        // Table and formula engines are the same in every Api; only the text engine differs. The
        // table and formula tests can therefore authorise through the "youdao" Api.
        config.engines = {{"table", {{"tencent", 1}}}, {"latex", {{"xunfei", 1}}}};
        auto store = service::Store::open(config.database);
        ASSERT_TRUE(store.ok()) << store.error();
        s_store = std::move(store.value());
        // One Api per text engine, all sharing the store and all config but engines["text"];
        // authorise picks one by this name.
        for (const char* engine : {"youdao", "xunfei", "baidu"}) {
            auto engine_config = config;
            engine_config.engines["text"] = {{engine, 1}};
            s_services[engine] = std::make_unique<service::Api>(engine_config, *s_store, [] {
                // The offset is read on every call, so a test changes the service's clock at once.
                // For example, -1000 makes the service's time 1000 seconds behind the system
                // clock.
                return service::system_clock_seconds() + s_service_clock_offset.load();
            });
        }
    }

    static void TearDownTestSuite() {
        // stop must come before join, since run would otherwise never return. The folder is
        // removed last, after the store holding the database file is released.
        s_providers->stop();
        s_thread.join();
        s_providers.reset();
        s_services.clear();
        s_store.reset();
        s_recognizer.reset();
        std::filesystem::remove_all(s_dir);
    }

    void SetUp() override {
        // Each test starts with no injected faults and with the service clock in step with the
        // system clock.
        s_providers->reset_faults();
        s_service_clock_offset = 0;
    }

    static httplib::Client client() {
        // A new client for each call, aimed at the local server's port.
        httplib::Client c("127.0.0.1", s_port);
        c.set_read_timeout(60, 0);
        return c;
    }

    // Asks the service for an authorisation, signed as the client signs.
    static json authorise(const std::string& engine, const std::string& path, json fields) {
        // Every field must be a string, since signing reads each value with get<std::string>,
        // which throws for other kinds. The empty token relies on anonymous recognition being
        // allowed.
        fields["token"] = "";
        fields["device_id"] = "test-device";
        // Uses the same shifted clock as the service, so a shifted service still accepts the
        // request. With an offset of -1000, the authorisation it issues is dated 1000 seconds
        // back, which the provider refuses as stale.
        const std::int64_t now = service::system_clock_seconds() + s_service_clock_offset.load();
        fields["timestamp"] = std::to_string(now);
        fields["nonce"] = service::client_nonce(now);
        service::SignedMembers members;
        for (const auto& [key, value] : fields.items()) members[key] = value.get<std::string>();
        fields["sign"] = service::compute_sign(members, kSecret);
        // The Api is called directly with a path and the JSON text; no HTTP runs between the test
        // and the service.
        service::ApiReply reply = s_services.at(engine)->handle(path, fields.dump());
        EXPECT_EQ(reply.envelope["code"], service::kCodeOk) << reply.envelope.dump();
        return reply.envelope["data"];
    }

    // The service is asked to sign youdao_input's form of the picture, while the provider receives
    // the full Base64. A cut-down picture still fails the sign, as the refusal test shows.
    static std::string abbreviated(const std::string& image) { return service::youdao_input(image); }

    static std::string path_of(const std::string& url) {
        std::string rest = url.substr(url.find("://") + 3);
        return rest.substr(rest.find('/'));
    }

    // Youdao: the answer's params plus img, form-encoded.
    static httplib::Result post_youdao(const json& answer, const std::string& image) {
        // Joins every param, plus img, as key=value pairs separated by '&', with both sides
        // URL-encoded. Every param value must be a string.
        std::string body;
        json params = answer["params"];
        params["img"] = image;
        for (const auto& [key, value] : params.items()) {
            if (!body.empty()) body += '&';
            body += service::url_encode(key) + "=" + service::url_encode(value.get<std::string>());
        }
        return client().Post(path_of(answer["url"]).c_str(), body, "application/x-www-form-urlencoded");
    }

    static httplib::Result post_json(const json& answer, const json& body) {
        return client().Post(path_of(answer["url"]).c_str(), body.dump(), "application/json");
    }

    // headers carries an Authorization that ends just before its signature, which post_table
    // appends.
    struct TableRequest {
        std::string ymd, string_to_sign, body;
        httplib::Headers headers;
    };
    // The table builder: TC3 canonical request and string to sign for the picture.
    static TableRequest prepare_table_sign(const std::string& image, std::int64_t now) {
        TableRequest request;
        request.body = json{{"ImageBase64", image}}.dump();
        std::string host = "127.0.0.1:" + std::to_string(s_port);
        std::string canonical = "POST\n/\n\ncontent-type:application/json\nhost:" + host +
                                "\n\ncontent-type;host\n" + service::sha256_hex(request.body);
        request.ymd = service::utc_ymd(now);
        // The credential scope is the UTC date of now, followed by "/ocr/tc3_request".
        std::string scope = request.ymd + "/ocr/tc3_request";
        request.string_to_sign = "TC3-HMAC-SHA256\n" + std::to_string(now) + "\n" + scope + "\n" + service::sha256_hex(canonical);
        request.headers = {{"X-TC-Action", "RecognizeTableOCR"}, {"X-TC-Region", "ap-beijing"},
                           {"X-TC-Timestamp", std::to_string(now)}, {"X-TC-Version", "2018-11-19"},
                           {"Host", host},
                           {"Authorization", "TC3-HMAC-SHA256 Credential=AKIDlumectaLocalDevelopmentId0000001/" + scope +
                                                 ", SignedHeaders=content-type;host, Signature="}};
        return request;
    }

    static httplib::Result post_table(const TableRequest& request, const std::string& signature) {
        httplib::Headers headers = request.headers;
        auto it = headers.find("Authorization");
        // httplib::Headers is a multimap, so the old entry is erased before the completed one is
        // added; emplace alone would leave two Authorization headers.
        std::string authorization = it->second + signature;
        headers.erase(it);
        headers.emplace("Authorization", authorization);
        return client().Post("/", headers, request.body, "application/json");
    }

    // The formula builder: Base64 in lines of 76 characters with CR LF, and its digest.
    static std::pair<std::string, std::string> prepare_latex_body(const std::string& image) {
        std::string broken;
        // A 100-character image becomes 76 characters, CR LF, the remaining 24, CR LF.
        for (std::size_t i = 0; i < image.size(); i += 76) broken += image.substr(i, 76) + "\r\n";
        // ordered_json keeps keys in insertion order, so the dumped text is exactly the bytes that
        // are digested and later posted.
        nlohmann::ordered_json params;
        params["common"]["app_id"] = "1a2b3c4d";
        params["business"]["ent"] = "teach-photo-print";
        params["business"]["aue"] = "raw";
        params["data"]["image"] = broken;
        std::string text = params.dump();
        // The digest is "SHA-256=" followed by the Base64 of the raw 32-byte hash of the body
        // text. Only the digest reaches the service, so any change to the posted body breaks the
        // match.
        return {text, "SHA-256=" + base64_encode(service::sha256_raw(text))};
    }

    static httplib::Result post_formula(const json& answer, const std::string& body) {
        httplib::Headers headers;
        for (const auto& [key, value] : answer["headers"].items())
            if (key != "Content-Type") headers.emplace(key, value.get<std::string>());
        return client().Post(path_of(answer["url"]).c_str(), headers, body, "application/json");
    }

    static std::string text_of_youdao(const json& body) {
        // Concatenates the text of every line in every region, each followed by a newline.
        std::string text;
        for (const auto& region : body["Result"]["regions"])
            for (const auto& line : region["lines"]) text += line["text"].get<std::string>() + "\n";
        return text;
    }

    static inline std::filesystem::path s_dir;
    static inline std::string s_picture;
    static inline std::unique_ptr<Recognizer> s_recognizer;
    static inline std::unique_ptr<ProviderServer> s_providers;
    static inline std::thread s_thread;
    static inline int s_port = 0;
    static inline std::unique_ptr<service::Store> s_store;
    static inline std::map<std::string, std::unique_ptr<service::Api>> s_services;
    // Read by each Api's clock function and set by tests; SetUp puts it back to 0.
    static inline std::atomic<std::int64_t> s_service_clock_offset{0};
};

TEST_F(ProviderChainTest, YoudaoRecognisesThePictureIntoRegionsOfLinesWithCorners) {
    json answer = authorise("youdao", "sign/text", {{"base64", abbreviated(s_picture)}});
    auto res = post_youdao(answer, s_picture);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    json body = json::parse(res->body);
    ASSERT_EQ(body["errorCode"], "0") << res->body;
    // The same signed request a second time is a replay.
    EXPECT_EQ(json::parse(post_youdao(answer, s_picture)->body)["errorCode"], "207");
    std::string text = text_of_youdao(body);
    EXPECT_NE(text.find("Lumecta"), std::string::npos) << text;
    EXPECT_NE(text.find("Second"), std::string::npos) << text;
    const json& line = body["Result"]["regions"][0]["lines"][0];
    EXPECT_EQ(line["lang"], "en");
    std::string box = line["boundingBox"];
    // Seven commas mean eight numbers: x and y for each of the line's four corners.
    EXPECT_EQ(std::count(box.begin(), box.end(), ','), 7) << box;
}

TEST_F(ProviderChainTest, YoudaoTakesAFormBodyOfARealSizedPicture) {
    // Real pictures make form bodies far larger than the HTTP library's own 8 KiB
    // limit for form-encoded bodies; the endpoint must read them all the same.
    std::vector<std::string> lines;
    for (int i = 0; i < 14; ++i) lines.push_back("Line " + std::to_string(i) + " of a longer page of text");
    std::string picture = rendered_picture(s_dir, lines);
    // At least 16 KiB of Base64 makes the form body well past the 8 KiB limit mentioned above.
    ASSERT_GT(picture.size(), 16u * 1024);
    json answer = authorise("youdao", "sign/text", {{"base64", abbreviated(picture)}});
    auto res = post_youdao(answer, picture);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body)["errorCode"], "0") << res->body;
}

TEST_F(ProviderChainTest, YoudaoRefusesAForgedSignAStaleTimeAndAnotherAppKey) {
    json answer = authorise("youdao", "sign/text", {{"base64", abbreviated(s_picture)}});
    json forged = answer;
    // A 64-character hex-shaped sign that the service never issued.
    forged["params"]["sign"] = std::string(64, '0');
    EXPECT_EQ(json::parse(post_youdao(forged, s_picture)->body)["errorCode"], "202");
    // A sign made for another picture does not cover this one.
    EXPECT_EQ(json::parse(post_youdao(answer, s_picture.substr(0, s_picture.size() - 4))->body)["errorCode"], "202");
    json other_key = answer;
    other_key["params"]["appKey"] = "someone-else";
    EXPECT_EQ(json::parse(post_youdao(other_key, s_picture)->body)["errorCode"], "108");
    // Shifts both the request and the service, so only the provider sees the authorisation as old.
    s_service_clock_offset = -1000;
    json stale = authorise("youdao", "sign/text", {{"base64", abbreviated(s_picture)}});
    EXPECT_EQ(json::parse(post_youdao(stale, s_picture)->body)["errorCode"], "206");
}

TEST_F(ProviderChainTest, XunfeiTextAnswersABase64DocumentOfLinesWithPositions) {
    json answer = authorise("xunfei", "sign/text", {{"base64", abbreviated(s_picture)}});
    json body = answer["params"];
    // The service signs without the picture; the full Base64 is added to the body only here.
    body["payload"]["image"]["image"] = s_picture;
    auto res = post_json(answer, body);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json reply = json::parse(res->body);
    ASSERT_EQ(reply["header"]["code"], 0);
    // The recognised document arrives as Base64 of a JSON text holding the lines.
    auto document = base64_decode(reply["payload"]["recognizeDocumentRes"]["text"].get<std::string>());
    ASSERT_TRUE(document.has_value());
    json lines = json::parse(*document)["lines"];
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0]["text"].get<std::string>().find("Lumecta"), std::string::npos) << lines.dump();
    // Eight numbers give a corner's x and y for each of four corners.
    EXPECT_EQ(lines[0]["position"].size(), 8u);
}

TEST_F(ProviderChainTest, XunfeiTextRefusesAnAlteredSignatureAndAnotherAppId) {
    json answer = authorise("xunfei", "sign/text", {{"base64", abbreviated(s_picture)}});
    json body = answer["params"];
    body["payload"]["image"]["image"] = s_picture;
    json forged = answer;
    std::string url = answer["url"];
    std::string date = service::rfc1123_date(service::system_clock_seconds() - 3600);
    // Keeps the URL up to "&date=" and appends a date an hour old, so its signature no longer
    // matches. This only works when date is the last query parameter, since anything after it is
    // dropped.
    forged["url"] = url.substr(0, url.find("&date=")) + "&date=" + service::url_encode(date);
    auto res = post_json(forged, body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_TRUE(json::parse(res->body).contains("message"));
    // With a valid URL, the body's own app_id is checked separately and answered in the reply
    // header rather than by HTTP status.
    body["header"]["app_id"] = "ffffffff";
    json reply = json::parse(post_json(answer, body)->body);
    EXPECT_EQ(reply["header"]["code"], 10313);
}

TEST_F(ProviderChainTest, BaiduAnswersWordsResultWithLocationAndVertexes) {
    json answer = authorise("baidu", "sign/text", {{"base64", abbreviated(s_picture)}});
    json body = answer["params"];
    body["base64"] = s_picture;
    auto res = post_json(answer, body);
    ASSERT_TRUE(res);
    json reply = json::parse(res->body);
    ASSERT_FALSE(reply.contains("error_code")) << res->body;
    ASSERT_GE(reply["words_result"].size(), 2u);
    const json& first = reply["words_result"][0];
    EXPECT_NE(first["words"].get<std::string>().find("Lumecta"), std::string::npos);
    EXPECT_GT(first["location"]["width"].get<int>(), 0);
    EXPECT_EQ(first["vertexes_location"].size(), 4u);
    // The answer says how long the stand-in took, so a client's own time can be told apart.
    EXPECT_TRUE(std::regex_match(res->get_header_value("Server-Timing"), std::regex(R"(answer;dur=\d+\.\d)")))
        << res->get_header_value("Server-Timing");
    json wrong = answer;
    // Changes the signed URL by one character; the test expects error_code 110.
    wrong["url"] = answer["url"].get<std::string>() + "x";
    EXPECT_EQ(json::parse(post_json(wrong, body)->body)["error_code"], 110);
}

TEST_F(ProviderChainTest, TencentTableCarriesAWorkbookOfTheRecognisedRows) {
    std::int64_t now = service::system_clock_seconds();
    TableRequest request = prepare_table_sign(s_picture, now);
    // The "youdao" Api is used here because its table engine is the one fixed for every Api; the
    // service signs only the prepared string to sign.
    json answer = authorise("youdao", "sign/table", {{"ymd", request.ymd}, {"strToSign", request.string_to_sign}});
    auto res = post_table(request, answer["params"]["signature"]);
    ASSERT_TRUE(res);
    json reply = json::parse(res->body);
    ASSERT_FALSE(reply["Response"].contains("Error")) << res->body;
    auto workbook = base64_decode(reply["Response"]["Data"].get<std::string>());
    ASSERT_TRUE(workbook.has_value());
    // "PK" opens every ZIP archive, which an xlsx workbook is.
    ASSERT_EQ(workbook->substr(0, 2), "PK");
    std::filesystem::path file = s_dir / "table.xlsx";
    std::ofstream(file, std::ios::binary) << *workbook;
    // Reads the workbook's shared strings, where the cell text lives, with Python's zipfile.
    std::string strings = run("/usr/bin/python3 -c \"import zipfile,sys; "
                              "print(zipfile.ZipFile(sys.argv[1]).read('xl/sharedStrings.xml').decode())\" '" +
                              file.string() + "'");
    EXPECT_NE(strings.find("Lumecta"), std::string::npos) << strings;
}

TEST_F(ProviderChainTest, TencentRefusesAWrongSignatureOrAChangedBodyInItsErrorFormat) {
    std::int64_t now = service::system_clock_seconds();
    TableRequest request = prepare_table_sign(s_picture, now);
    json answer = authorise("youdao", "sign/table", {{"ymd", request.ymd}, {"strToSign", request.string_to_sign}});
    auto wrong = post_table(request, std::string(64, 'a'));
    EXPECT_EQ(json::parse(wrong->body)["Response"]["Error"]["Code"], "AuthFailure.SignatureFailure");
    TableRequest changed = request;
    // Dropping the picture's first four characters changes the body hash inside the canonical
    // request, so the old signature no longer fits.
    changed.body = json{{"ImageBase64", s_picture.substr(4)}}.dump();
    auto res = post_table(changed, answer["params"]["signature"]);
    EXPECT_EQ(json::parse(res->body)["Response"]["Error"]["Code"], "AuthFailure.SignatureFailure");
}

TEST_F(ProviderChainTest, XunfeiFormulaMarksRecognisedLinesAsFormulaSpans) {
    auto [body, digest] = prepare_latex_body(s_picture);
    json answer = authorise("youdao", "sign/latex", {{"digestBase64", digest}});
    auto res = post_formula(answer, body);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json reply = json::parse(res->body);
    ASSERT_EQ(reply["code"], 0) << res->body;
    const json& region = reply["data"]["region"][0];
    EXPECT_EQ(region["type"], "text");
    std::string content = region["recog"]["content"];
    // Both markers must appear around the recognised text.
    EXPECT_NE(content.find("ifly-latex-begin"), std::string::npos);
    EXPECT_NE(content.find("ifly-latex-end"), std::string::npos);
    EXPECT_NE(content.find("Lumecta"), std::string::npos) << content;
}

TEST_F(ProviderChainTest, XunfeiFormulaRefusesABodyThatIsNotTheDigestedOne) {
    auto [body, digest] = prepare_latex_body(s_picture);
    json answer = authorise("youdao", "sign/latex", {{"digestBase64", digest}});
    // A single trailing blank makes the body differ from the digested one.
    auto res = post_formula(answer, body + " ");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    json forged = answer;
    // A syntactically complete Authorization header with a signature that cannot match.
    forged["headers"]["Authorization"] = "api_key=\"xf-key\", algorithm=\"hmac-sha256\", headers=\"host date request-line digest\", signature=\"AAAA\"";
    EXPECT_EQ(post_formula(forged, body)->status, 401);
}

TEST_F(ProviderChainTest, ControlEndpointMakesAnEndpointAnswerAChosenErrorThenRecovers) {
    auto control = [](const json& request) {
        auto res = client().Post("/control/fail", request.dump(), "application/json");
        return res ? res->status : 0;
    };
    // A fault with times 1 answers once with the chosen code; the next authorised request
    // succeeds.
    EXPECT_EQ(control({{"endpoint", "youdao"}, {"code", "1412"}, {"times", 1}}), 200);
    json answer = authorise("youdao", "sign/text", {{"base64", abbreviated(s_picture)}});
    EXPECT_EQ(json::parse(post_youdao(answer, s_picture)->body)["errorCode"], "1412");
    json again = authorise("youdao", "sign/text", {{"base64", abbreviated(s_picture)}});
    EXPECT_EQ(json::parse(post_youdao(again, s_picture)->body)["errorCode"], "0");

    // With no times given, the fault stays until /control/reset, and the HTTP status follows the
    // given 500.
    EXPECT_EQ(control({{"endpoint", "xunfei_text"}, {"code", 10313}, {"status", 500}}), 200);
    json xunfei = authorise("xunfei", "sign/text", {{"base64", abbreviated(s_picture)}});
    auto res = post_json(xunfei, xunfei["params"]);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    std::string message = json::parse(res->body)["header"]["message"];
    // The message ends with "code=" and the injected code.
    EXPECT_EQ(message.substr(message.rfind("code=")), "code=10313");

    EXPECT_EQ(control({{"endpoint", "tencent"}, {"body", {{"Response", json::object()}}}}), 200);
    TableRequest table = prepare_table_sign(s_picture, service::system_clock_seconds());
    // With a body fault, the endpoint returns that body as it is, even for the signature "x".
    EXPECT_EQ(json::parse(post_table(table, "x")->body), (json{{"Response", json::object()}}));

    // An unknown endpoint is refused, and so is a fault with neither code nor body.
    EXPECT_EQ(control({{"endpoint", "nowhere"}, {"code", 1}}), 400);
    EXPECT_EQ(control({{"endpoint", "baidu"}}), 400);
    // Clears the still-active fault; the test then checks only that the status is no longer 500.
    ASSERT_TRUE(client().Post("/control/reset", "", "application/json"));
    auto after = post_json(xunfei, xunfei["params"]);
    EXPECT_NE(after->status, 500);
}

TEST(ChineseRecognition, SimplifiedChineseComesBackAsUtf8WithoutBlanksBetweenCharacters) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lumecta-zh-" + service::to_hex(service::random_bytes(4)));
    std::filesystem::create_directories(dir);
    // Rendered as Base64 and decoded back, since the Recognizer takes raw picture bytes.
    auto image = base64_decode(rendered_picture(dir, {"中文识别测试"}));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(image.has_value());
    Recognizer recognizer("chi_sim+eng", "", 1);
    auto recognition = recognizer.recognise(*image);
    ASSERT_TRUE(recognition.ok()) << recognition.error();
    ASSERT_FALSE(recognition->regions.empty());
    const std::string& text = recognition->regions[0].lines.at(0).text;
    EXPECT_TRUE(has_cjk(text));
    EXPECT_NE(text.find("中文"), std::string::npos) << text;
}

TEST(ChineseRecognition, NoBlanksAroundChinesePunctuation) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lumecta-zh-" + service::to_hex(service::random_bytes(4)));
    std::filesystem::create_directories(dir);
    auto image = base64_decode(rendered_picture(dir, {"安静。渔船，慢慢划过！"}));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(image.has_value());
    Recognizer recognizer("chi_sim+eng", "", 1);
    auto recognition = recognizer.recognise(*image);
    ASSERT_TRUE(recognition.ok()) << recognition.error();
    ASSERT_FALSE(recognition->regions.empty());
    const std::string& text = recognition->regions[0].lines.at(0).text;
    EXPECT_NE(text.find("渔船"), std::string::npos) << text;
    // No space anywhere in the first line, neither between characters nor around the full-width
    // punctuation.
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
}

// The table stand-in reads the table's grid and each cell on its own, whether the
// grid is drawn or only left white.
class TableReading : public ::testing::TestWithParam<std::string> {};

TEST_P(TableReading, EveryCellInItsPlaceAndTheMergedNoteAcrossTwoColumns) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lumecta-table-" + service::to_hex(service::random_bytes(4)));
    std::filesystem::create_directories(dir);
    const auto out = dir / "table.png";
    // The parameter, "ruled" or "borderless", goes to the script as its last argument.
    run("/usr/bin/python3 '" LUMECTA_PROVIDERS_TEST_DIR "/render_table.py' '" + out.string() + "' " + GetParam());
    const std::string bytes = read_file(out);
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(bytes.empty());
    Recognizer recognizer("eng", "", 1);
    auto table = read_table(recognizer, bytes);
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_EQ(table->rows, 4);
    EXPECT_EQ(table->cols, 3);
    struct Cell {
        std::string text;
        int row, col, cols;
    };
    // Cells are expected in row-major order, with the note spanning columns 1 and 2 of the last
    // row.
    const std::vector<Cell> expected = {
        {"Product", 0, 0, 1}, {"Price", 0, 1, 1}, {"Stock", 0, 2, 1},
        {"Apple", 1, 0, 1},   {"3.50", 1, 1, 1},  {"120", 1, 2, 1},
        {"Pear", 2, 0, 1},    {"4.20", 2, 1, 1},  {"85", 2, 2, 1},
        {"Notes", 3, 0, 1},   {"Sold out on Friday", 3, 1, 2},
    };
    // Eleven cells: twelve grid positions minus the one covered by the merged note.
    ASSERT_EQ(table->cells.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& cell = table->cells[i];
        EXPECT_EQ(cell.text, expected[i].text) << i;
        EXPECT_EQ(cell.row, expected[i].row) << cell.text;
        EXPECT_EQ(cell.col, expected[i].col) << cell.text;
        EXPECT_EQ(cell.rows, 1) << cell.text;
        EXPECT_EQ(cell.cols, expected[i].cols) << cell.text;
    }
}

// Runs the table test once for each value given here.
INSTANTIATE_TEST_SUITE_P(RuledAndBorderless, TableReading, ::testing::Values("ruled", "borderless"));

TEST(Recognizer, RefusesBytesThatAreNoPicture) {
    Recognizer recognizer("eng", "", 1);
    EXPECT_FALSE(recognizer.recognise("not a picture").ok());
}

TEST(Recognizer, RefusesPictureBombsBeforeDecodingThem) {
    Recognizer recognizer("eng", "", 1);
    // Each of these two GIFs must be refused with a "too large to recognise" error instead of
    // being recognised.
    for (const auto& bomb : {test::gif_bomb(20000, 20000, 1), test::gif_bomb(5000, 5000, 120)}) {
        auto recognition = recognizer.recognise(bomb);
        ASSERT_FALSE(recognition.ok());
        EXPECT_NE(recognition.error().find("too large to recognise"), std::string::npos) << recognition.error();
    }
}

}  // namespace
}  // namespace lumecta::providers
