#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api.h"
#include "canonical.h"
#include "providers_config.h"
#include "recognizer.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

// One loopback server with an endpoint per provider protocol. Each endpoint takes
// the request exactly as the client's adapter sends it, checks what the service
// signed with the shared credentials, recognises the picture and answers in that
// provider's own format. A control endpoint makes any endpoint fail on purpose.
//
//   POST /ocrapi                      Youdao text (form fields, v3 sign)
//   POST /v1/private/sf8e6aca1        iFlytek text (HMAC in the query)
//   POST /rest/2.0/ocr/v1/general     Baidu text (access_token in the query)
//   POST /                            Tencent Cloud table (TC3-HMAC-SHA256)
//   POST /v2/itr                      iFlytek formula (HMAC with Digest)
//   POST /control/fail                {"endpoint", "code", "message", "status", "body", "times"}
//   POST /control/reset               forgets every planned failure
//   POST /control/last-table          {"Data"}: the workbook of the last table reply (tests
//                                     compare what a client saved with what it was sent)
//   GET  /health                      {"ok": true}
namespace lumecta::providers {

inline const char* const kEndpointNames[] = {"youdao", "xunfei_text", "baidu", "tencent", "xunfei_formula"};

class ProviderServer {
public:
    ProviderServer(ProvidersConfig config, Recognizer& recognizer, service::Clock clock = service::system_clock_seconds,
                   service::LogSink log = nullptr);
    ~ProviderServer();
    ProviderServer(const ProviderServer&) = delete;
    ProviderServer& operator=(const ProviderServer&) = delete;

    // Binds the configured address (port 0: any free port); gives the port.
    Result<int> bind();
    void run();
    void stop();

    // A planned failure of one endpoint.
    struct Fault {
        std::string code;  // the provider's error code, as text
        std::string message;
        int status = 200;
        std::optional<nlohmann::json> body;  // replaces the whole reply body when given
        int remaining = -1;                  // replies left to fail; -1 until reset
    };
    Result<service::Unit> plan_fault(const nlohmann::json& request);
    void reset_faults();

private:
    void install_routes();
    std::optional<Fault> take_fault(const std::string& endpoint);
    bool answer_fault(const std::string& endpoint, httplib::Response& res);

    void youdao(const std::string& body, httplib::Response& res);
    void xunfei_text(const httplib::Request& req, httplib::Response& res);
    void baidu(const httplib::Request& req, httplib::Response& res);
    void tencent(const httplib::Request& req, httplib::Response& res);
    void xunfei_formula(const httplib::Request& req, httplib::Response& res);
    void control(const httplib::Request& req, httplib::Response& res);

    bool fresh(std::int64_t stamp) const;

    ProvidersConfig m_config;
    Recognizer& m_recognizer;
    service::Clock m_clock;
    service::LogSink m_log;
    std::unique_ptr<httplib::Server> m_server;
    // Youdao refuses a salt it has seen within its time window (a replayed request).
    service::NonceCache m_youdao_salts;
    std::mutex m_fault_mutex;
    std::map<std::string, Fault> m_faults;
    std::string m_last_table;
};

}  // namespace lumecta::providers
