/*
 * Keeps the local server in step with the settings on a thread of its own. `setting_changed`
 * records the wanted state under `m_mutex` and bumps a generation counter. `run` waits for a new
 * generation and passes the latest wanted state to `apply`. `apply` stops, starts or moves the
 * server and hands each new status to `publish`. Only that thread touches the server and
 * `m_applied`.
 */
#include "utils/local_server/server_controller.h"

#include "utils/local_server/access_token.h"

namespace lumecta::local_server {
namespace {

// The status while not serving, also the base of a failed status.
nlohmann::json off_status() {
    return {{"state", "off"}, {"address", ""}, {"port", 0}, {"url", ""}, {"loopback", true}, {"error", ""}};
}

}  // namespace

ServerController::ServerController(Options options) : m_options(std::move(options)), m_status(off_status()) {
    // `seen` and `m_generation` both start at 0, so nothing starts until the first settings
    // change.
    m_thread = std::thread([this] { run(); });
}

ServerController::~ServerController() { shutdown(); }

void ServerController::setting_changed(const std::string& key, const nlohmann::json& value) {
    std::lock_guard lock(m_mutex);
    // A copy, so a value equal to the current one bumps no generation. `ocr_text_lang` is read
    // live through `default_lang` and needs no restart.
    Wanted wanted = m_wanted;
    if (key == "should_offline")
        wanted.offline = value == true;
    else if (key == "should_serve_local")
        wanted.serve = value == true;
    else if (key == "serve_local_addr")
        wanted.address = value;
    else if (key == "serve_local_port")
        wanted.port = value;
    else if (key == "ocr_text_lang" && value.is_string())
        m_default_lang = value.get<std::string>();
    if (wanted == m_wanted)
        return;
    m_wanted = std::move(wanted);
    // Several changes that arrive before the thread wakes are applied once, with only the latest
    // values.
    ++m_generation;
    m_changed.notify_all();
}

nlohmann::json ServerController::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

Result<std::string> ServerController::token() {
    std::lock_guard lock(m_token_mutex);
    // A failed load is not cached, so the next call tries again.
    if (!m_token) {
        auto made = load_or_create_token(m_options.config_dir);
        if (!made)
            return made;
        m_token = *made;
    }
    return *m_token;
}

void ServerController::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        // A second call after the join returns, so the destructor after an explicit shutdown does
        // nothing.
        if (m_stopping && !m_thread.joinable())
            return;
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ServerController::run() {
    std::uint64_t seen = 0;
    for (;;) {
        Wanted wanted;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || m_generation != seen; });
            if (m_stopping)
                break;
            seen = m_generation;
            wanted = m_wanted;
        }
        apply(wanted);
    }
    if (m_server) {
        m_server.reset();
        if (m_options.log)
            m_options.log(false, "local server stopped");
    }
}

void ServerController::apply(const Wanted& wanted) {
    // The server runs only when both flags are true.
    const bool serve = wanted.offline && wanted.serve;
    // An unchanged address and port keep the running server; a server that failed is
    // tried again only when something changes.
    if (m_applied && *m_applied == wanted)
        return;
    // Neither the old nor the new state serves: moving the port while off republishes nothing.
    if (m_applied && !serve && !(m_applied->offline && m_applied->serve)) {
        m_applied = wanted;
        return;
    }
    m_applied = wanted;
    // The old server goes before the new one starts, so the same address and port can be bound
    // again.
    if (m_server) {
        m_server.reset();
        if (m_options.log)
            m_options.log(false, "local server stopped");
    }
    if (!serve)
        return publish(off_status());

    auto failed = [this](const std::string& address, const nlohmann::json& port, const std::string& error) {
        if (m_options.log)
            m_options.log(true, "local server not started: " + error);
        nlohmann::json status = off_status();
        status["state"] = "failed";
        status["address"] = address;
        // A port that is not a number is shown as 0.
        status["port"] = port.is_number() ? port : nlohmann::json(0);
        status["error"] = error;
        publish(std::move(status));
    };
    auto listen = listen_address_of(wanted.address, wanted.port);
    if (!listen)
        return failed(wanted.address.is_string() ? wanted.address.get<std::string>() : "", wanted.port,
                      listen.error());

    ServerOptions options = m_options.server;
    options.listen = *listen;
    options.recognise = m_options.recognise;
    // Each call takes the lock, so a language change reaches the running server at once.
    options.default_lang = [this] {
        std::lock_guard lock(m_mutex);
        return m_default_lang;
    };
    // Only a non-loopback address needs the access token.
    if (!listen->loopback) {
        auto made = token();
        if (!made)
            return failed(listen->address, listen->port, made.error());
        options.token = *made;
    }
    auto started = LocalServer::start(std::move(options));
    if (!started)
        return failed(listen->address, listen->port, started.error());
    m_server = std::move(started.value());
    ListenAddress bound = *listen;
    // The status carries the port the running server reports, not the one asked for.
    bound.port = m_server->port();
    if (m_options.log)
        m_options.log(false, "local server listening on " + bound.url());
    publish({{"state", "running"},
             {"address", bound.address},
             {"port", bound.port},
             {"url", bound.local_url()},
             {"loopback", bound.loopback},
             {"error", ""}});
}

void ServerController::publish(nlohmann::json status) {
    {
        std::lock_guard lock(m_mutex);
        // An identical status is dropped, so the listener hears only changes.
        if (m_status == status)
            return;
        m_status = status;
    }
    // Called outside the lock, so the listener may call `status` itself.
    if (m_options.on_status)
        m_options.on_status(status);
}

}  // namespace lumecta::local_server
