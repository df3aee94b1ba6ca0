#pragma once

#include <cstdint>
#include <string>

#include "common_result.h"
#include "config.h"

// Configuration of the provider stand-ins: where to listen, which languages to
// recognise and the credentials each provider checks (the same values the service
// signs with).
namespace lumecta::providers {

using service::Result;

struct ProvidersConfig {
    service::ListenConfig listen{"127.0.0.1", 18081, "", "", false};
    std::string languages = "eng+chi_sim";
    // Empty: Tesseract's compiled-in data folder.
    std::string tessdata;
    int recognizer_instances = 2;
    std::size_t max_body_bytes = 20 * 1024 * 1024;
    std::int64_t clock_skew_seconds = 300;
    struct {
        std::string app_key, app_secret;
    } youdao;
    struct Xunfei {
        std::string app_id, api_key, api_secret;
    };
    Xunfei xunfei_text, xunfei_formula;
    struct {
        std::string access_token;
    } baidu;
    struct {
        std::string secret_id, secret_key;
    } tencent;
};

Result<ProvidersConfig> parse_providers_config(const std::string& text);
Result<ProvidersConfig> load_providers_config(const std::string& path);

}  // namespace lumecta::providers
