/*
 * Turns JSON text into a ProvidersConfig whose fields start at their defaults, so every key is
 * optional and a missing key or section keeps its default. Malformed text, a root that is not an
 * object and a value of the wrong type each give an error result instead of throwing. After
 * parsing, only a loopback listen address is accepted, and the recognizer instance count is raised
 * to at least one. load_providers_config reads a whole file and hands its text to the parser.
 */
#include "providers_config.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json_config.h"

namespace lumecta::providers {

namespace {

using nlohmann::json;
using service::make_error;
using service::read_optional;
using service::section;

void read_xunfei(const json& object, ProvidersConfig::Xunfei& target) {
    read_optional(object, "app_id", target.app_id);
    read_optional(object, "api_key", target.api_key);
    read_optional(object, "api_secret", target.api_secret);
}

}  // namespace

Result<ProvidersConfig> parse_providers_config(const std::string& text) {
    // Exceptions are off here, so malformed text comes back as a discarded value rather than
    // throwing.
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return make_error("provider configuration is not a JSON object");
    ProvidersConfig config;
    // A value of the wrong type raises a json::exception inside these reads, and the catch turns
    // it into an error result naming the library's message.
    try {
        const json& listen = section(root, "listen");
        read_optional(listen, "address", config.listen.address);
        read_optional(listen, "port", config.listen.port);
        read_optional(listen, "tls_certificate", config.listen.tls_certificate);
        read_optional(listen, "tls_private_key", config.listen.tls_private_key);
        read_optional(root, "languages", config.languages);
        read_optional(root, "tessdata", config.tessdata);
        read_optional(root, "recognizer_instances", config.recognizer_instances);
        read_optional(root, "max_body_bytes", config.max_body_bytes);
        read_optional(root, "clock_skew_seconds", config.clock_skew_seconds);
        read_optional(section(root, "youdao"), "app_key", config.youdao.app_key);
        read_optional(section(root, "youdao"), "app_secret", config.youdao.app_secret);
        read_xunfei(section(root, "xunfei_text"), config.xunfei_text);
        read_xunfei(section(root, "xunfei_formula"), config.xunfei_formula);
        read_optional(section(root, "baidu"), "access_token", config.baidu.access_token);
        read_optional(section(root, "tencent"), "secret_id", config.tencent.secret_id);
        read_optional(section(root, "tencent"), "secret_key", config.tencent.secret_key);
    } catch (const json::exception& error) {
        return make_error(std::string("provider configuration has a value of the wrong type: ") + error.what());
    }
    const std::string& address = config.listen.address;
    if (address != "127.0.0.1" && address != "::1" && address != "localhost")
        return make_error("provider configuration: the stand-ins listen on loopback only");
    // Recognizer::lease waits while its created count is at least its capacity, so a capacity of
    // zero or below would make every lease wait forever.
    if (config.recognizer_instances < 1) config.recognizer_instances = 1;
    return config;
}

Result<ProvidersConfig> load_providers_config(const std::string& path) {
    // Binary mode keeps the bytes unchanged, and the whole file is read at once.
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot read the provider configuration " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return parse_providers_config(text.str());
}

}  // namespace lumecta::providers
