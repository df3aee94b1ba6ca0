/*
 * Builds the service configuration from JSON text. Each value starts from its ServiceConfig
 * default, and read_optional writes whatever the document gives. parse_service_config parses the
 * text, then reads the listen, pool, limit, hashing, engine and provider sections. Any value of
 * the wrong type becomes an error result instead of an exception. After reading, it checks the
 * secret, database, pool, listen address and engine weights, and refuses the whole configuration
 * at the first rule broken. load_service_config reads a file's whole content and passes it to the
 * parser, putting the path in front of any error.
 */
#include "config.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json_config.h"

namespace lumecta::service {

namespace {

using nlohmann::json;

// The text and formula providers share this layout, so one reader fills either set of credentials.
void read_xunfei(const json& object, XunfeiCredentials& target) {
    read_optional(object, "url", target.url);
    read_optional(object, "app_id", target.app_id);
    read_optional(object, "api_key", target.api_key);
    read_optional(object, "api_secret", target.api_secret);
}

bool is_loopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "localhost" ||
           address.rfind("127.", 0) == 0;
}

}  // namespace

Result<ServiceConfig> parse_service_config(const std::string& text) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& error) {
        return make_error(std::string("service configuration is not valid JSON: ") + error.what());
    }
    if (!root.is_object())
        return make_error("service configuration is not a JSON object");
    ServiceConfig config;
    try {
        const json& listen = section(root, "listen");
        read_optional(listen, "address", config.listen.address);
        read_optional(listen, "port", config.listen.port);
        read_optional(listen, "tls_certificate", config.listen.tls_certificate);
        read_optional(listen, "tls_private_key", config.listen.tls_private_key);
        read_optional(listen, "allow_remote", config.listen.allow_remote);
        read_optional(root, "database", config.database);
        read_optional(root, "trusted_proxies", config.trusted_proxies);
        const json& pool = section(root, "database_pool");
        read_optional(pool, "connections", config.database_pool.connections);
        // The count passes through a plain integer seeded with the current default, because the
        // document holds milliseconds while the field is a chrono duration.
        std::int64_t wait_ms = config.database_pool.wait.count();
        read_optional(pool, "wait_ms", wait_ms);
        config.database_pool.wait = std::chrono::milliseconds(wait_ms);
        std::int64_t connect_timeout = config.database_pool.connect_timeout.count();
        read_optional(pool, "connect_timeout_seconds", connect_timeout);
        config.database_pool.connect_timeout = std::chrono::seconds(connect_timeout);
        read_optional(root, "signing_secret", config.signing_secret);
        read_optional(root, "public_base", config.public_base);
        read_optional(root, "updates_dir", config.updates_dir);
        read_optional(root, "max_body_bytes", config.max_body_bytes);
        read_optional(root, "head_deadline_ms", config.head_deadline_ms);
        read_optional(root, "worker_threads", config.worker_threads);
        read_optional(root, "timestamp_window_seconds", config.timestamp_window_seconds);
        read_optional(root, "nonce_capacity", config.nonce_capacity);
        read_optional(root, "device_limit", config.device_limit);
        read_optional(root, "session_ttl_seconds", config.session_ttl_seconds);
        read_optional(root, "rotation_grace_seconds", config.rotation_grace_seconds);
        read_optional(root, "recognitions_per_minute", config.recognitions_per_minute);
        read_optional(root, "max_batch_count", config.max_batch_count);
        read_optional(root, "batch_ttl_seconds", config.batch_ttl_seconds);
        read_optional(root, "allow_anonymous_recognition", config.allow_anonymous_recognition);
        const json& hashing = section(root, "password_hash");
        read_optional(hashing, "ops_limit", config.password_ops_limit);
        read_optional(hashing, "mem_limit_bytes", config.password_mem_limit_bytes);

        // These defaults are replaced per kind, not merged. An engines.text entry replaces all
        // three default text weights, and a kind absent from the defaults is added.
        config.engines = {{"text", {{"youdao", 1}, {"xunfei", 1}, {"baidu", 1}}},
                          {"table", {{"tencent", 1}}},
                          {"latex", {{"xunfei", 1}}}};
        for (const auto& [kind, choice] : section(root, "engines").items()) {
            std::map<std::string, unsigned> weights;
            // A plain string names a single engine with weight 1. Otherwise each member of the
            // object gives an engine's weight.
            if (choice.is_string()) {
                weights[choice.get<std::string>()] = 1;
            } else {
                for (const auto& [engine, weight] : choice.items()) weights[engine] = weight.get<unsigned>();
            }
            config.engines[kind] = weights;
        }

        const json& providers = section(root, "providers");
        const json& youdao = section(providers, "youdao");
        read_optional(youdao, "url", config.providers.youdao.url);
        read_optional(youdao, "app_key", config.providers.youdao.app_key);
        read_optional(youdao, "app_secret", config.providers.youdao.app_secret);
        read_xunfei(section(providers, "xunfei_text"), config.providers.xunfei_text);
        read_xunfei(section(providers, "xunfei_formula"), config.providers.xunfei_formula);
        const json& baidu = section(providers, "baidu");
        read_optional(baidu, "url", config.providers.baidu.url);
        read_optional(baidu, "access_token", config.providers.baidu.access_token);
        const json& tencent = section(providers, "tencent");
        read_optional(tencent, "url", config.providers.tencent.url);
        read_optional(tencent, "secret_id", config.providers.tencent.secret_id);
        read_optional(tencent, "secret_key", config.providers.tencent.secret_key);
    } catch (const json::exception& error) {
        return make_error(std::string("service configuration has a value of the wrong type: ") +
                          error.what());
    }
    // An empty secret gets its own message before the length check that follows.
    if (config.signing_secret.empty())
        return make_error("service configuration: signing_secret is missing (the deployment's "
                          "75-character signing secret)");
    if (config.database.empty()) return make_error("service configuration: database must not be empty");
    // The pool must have 1 to 1000 connections. The wait and connect timeout below must each be at
    // least 1.
    if (config.database_pool.connections < 1 || config.database_pool.connections > 1000)
        return make_error("service configuration: database_pool.connections must lie between 1 and 1000");
    if (config.database_pool.wait.count() < 1 || config.database_pool.connect_timeout.count() < 1)
        return make_error("service configuration: database_pool.wait_ms and connect_timeout_seconds must be positive");
    if (config.signing_secret.size() != 75)
        return make_error("service configuration: signing_secret must have 75 characters");
    // A non-loopback address is accepted only when allow_remote is set.
    if (!config.listen.allow_remote && !is_loopback(config.listen.address))
        return make_error("service configuration: listen.address must be a loopback address "
                          "unless listen.allow_remote is set");
    for (const auto& [kind, weights] : config.engines) {
        unsigned total = 0;
        // A kind whose weights add up to zero, such as {"text":{"youdao":0}}, is refused because
        // no engine could be chosen for it.
        for (const auto& entry : weights) total += entry.second;
        if (total == 0) return make_error("service configuration: engines." + kind + " has no weight");
    }
    return config;
}

Result<ServiceConfig> load_service_config(const std::string& path) {
    std::error_code ec;
    // A folder is refused by name before any attempt to open it.
    if (std::filesystem::is_directory(path, ec))
        return make_error("cannot read the service configuration " + path + ": it is a folder");
    std::ifstream in(path, std::ios::binary);
    // errno holds the reason the open failed.
    if (!in) return make_error("cannot read the service configuration " + path + ": " + std::strerror(errno));
    // An empty file inserts nothing and leaves the text empty, which the parser refuses.
    std::ostringstream text;
    text << in.rdbuf();
    auto config = parse_service_config(text.str());
    // Parser errors are returned with the file path in front of the message.
    if (!config) return make_error(path + ": " + config.error());
    return config;
}

}  // namespace lumecta::service
