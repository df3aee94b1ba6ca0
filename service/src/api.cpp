/*
 * Turns an API path and JSON body into an ApiReply. handle() picks a member handler by exact path,
 * then caps the body size, parses it, checks its signature and timestamp against the replay memory
 * of m_limits, and caps the device id before dispatching. The user/ handlers keep login sessions
 * in the Store, found by a hash of the client's token and bound to one device id. The sign/
 * handlers first settle who is calling (a user or an anonymous device) and count a per-minute
 * limit or a batch place. They then pick a weighted engine and return the URL, parameters or
 * headers the client needs to call that provider with the provider's secret applied server-side.
 * Rate limits come from the store's shared limits, or from a ProcessLimits in this process when
 * the store has none.
 */
#include "api.h"

#include <charconv>
#include <chrono>
#include <iostream>

#include "crypto.h"
#include "provider_signing.h"

namespace lumecta::service {

using nlohmann::json;

namespace {

// Length caps that user_login checks before any rate limit is counted or the store is asked; the
// device id cap is checked in handle for every route, and the picture-summary cap in sign_text.
constexpr std::size_t kMaxUsernameLength = 128;
constexpr std::size_t kMaxPasswordLength = 1024;
constexpr std::size_t kMaxLoginTypeLength = 32;
constexpr std::size_t kMaxDeviceIdLength = 256;
constexpr std::size_t kMaxAbbreviatedImageLength = 64;
// Login attempts per device id and minute, the first of the three login limits that user_login
// takes.
constexpr int kLoginAttemptsPerMinute = 30;
// Wrong passwords per account and minute, whatever device or address they come from.
constexpr int kFailedLoginsPerAccountPerMinute = 10;
// Login attempts per remote address and minute.
constexpr int kLoginAttemptsPerAddressPerMinute = 60;
// Each password check costs an Argon2id hash of tens of MiB; at most this many run at
// once, and a login waits this long for its turn before it is turned away.
constexpr std::ptrdiff_t kConcurrentPasswordChecks = 2;
// try_acquire_for waits up to this long; when it times out, the account's place is given back and
// the caller gets a "limited" refusal.
constexpr auto kPasswordCheckWait = std::chrono::seconds(10);

// Messages shared by several handlers; kMsgExpired goes with every refusal of a session that is
// not valid on the calling device.
const char* const kMsgExpired = "Your login has expired, please log in again";
const char* const kMsgLoginFirst = "Please log in first";
const char* const kMsgBusy = "The service is busy, please try again later";
const char* const kMsgTooManyLogins = "Too many login attempts, please wait a minute";

// Every reply built here carries HTTP status 200, so clients learn success or failure only from
// the envelope's code.
ApiReply reply(int code, std::string msg, json data = json::object()) {
    return ApiReply{200, make_envelope(code, std::move(msg), std::move(data))};
}

// Refusals with a machine-readable reason in data; this file uses "limited", "session", "login",
// "batch", "invalid" and "error".
ApiReply refuse(std::string reason, std::string msg) {
    return reply(kCodeRefused, std::move(msg), json{{"reason", std::move(reason)}});
}

// The answer when the store cannot serve (its database is out of reach or every
// connection stayed busy): the recognition paths refuse as "limited", which the client
// shows as its own busy text; the user paths carry the same text in msg.
ApiReply busy(bool recognition_path) {
    if (recognition_path) return refuse("limited", kMsgBusy);
    return reply(kCodeRefused, kMsgBusy);
}

// Accepts only the 36-character 8-4-4-4-12 form with lowercase hex and hyphens at indexes 8, 13,
// 18 and 23, so an uppercase id is refused.
bool is_lower_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Nine characters: a lowercase letter, then eight lowercase letters or digits; "a1b2c3d4e" passes,
// while "1abcdefgh" and "Abcdefghi" fail.
bool is_batch_nonce(std::string_view text) {
    if (text.size() != 9 || text[0] < 'a' || text[0] > 'z') return false;
    for (char c : text.substr(1)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// Checks only the alphabet, not the length or where '=' stands; empty text passes, so sign_text
// tests emptiness itself.
bool is_base64_text(std::string_view text) {
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    return true;
}

// from_chars must use up the whole text: "12" gives 12, while "12x", " 12", "+12", "" and
// out-of-range values give nullopt; "-3" gives -3, which sign_batch_new then refuses as below 1.
std::optional<std::int64_t> whole_number(const std::string& text) {
    std::int64_t value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Sessions are stored and looked up by this SHA-256 hex, so the raw token is only ever handed back
// to the client.
std::string token_hash(const std::string& token) { return sha256_hex(token); }

// Client-chosen words that reach the log (login type, launch source) are cut down to
// letters, digits, '-' and '_', so that they cannot forge or break log lines.
std::string ascii_lower(std::string text) {
    // Only ASCII A to Z are lowered and other bytes are kept, so "Alice" and "alice" share one
    // account key in user_login.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Keeps at most the first 32 bytes and drops everything outside letters, digits, '-' and '_';
// "Auto\nLogin" becomes "AutoLogin", and text with nothing left becomes "-" so the log line keeps
// its shape.
std::string log_word(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 32)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += c;
    }
    return out.empty() ? "-" : out;
}

}  // namespace

// The {"code","msg","data"} shape is used by every reply, including the non-200 ones in handle.
json make_envelope(int code, std::string msg, json data) {
    return json{{"code", code}, {"msg", std::move(msg)}, {"data", std::move(data)}};
}

// Seconds since the epoch by the system clock, rounded down to whole seconds.
std::int64_t system_clock_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An absent key and an empty value both give "", so handlers that must tell them apart (batchId,
// batchNonce) ask request.has instead.
std::string Api::Request::field(const std::string& key) const {
    auto it = members.find(key);
    return it == members.end() ? std::string() : it->second;
}

// m_limits is first taken from the store; the semaphore starts with kConcurrentPasswordChecks free
// slots.
Api::Api(ServiceConfig config, Store& store, Clock clock, LogSink log)
    : m_config(std::move(config)),
      m_store(store),
      m_clock(std::move(clock)),
      m_log(std::move(log)),
      m_limits(store.shared_limits(m_clock)),
      m_password_checks(kConcurrentPasswordChecks) {
    // Without a shared store the limits live in this process, as one instance needs.
    if (!m_limits)
        m_limits = std::make_unique<ProcessLimits>(m_config.timestamp_window_seconds, m_config.nonce_capacity);
    // Unknown user names are checked against this hash so that a refused login
    // takes as long whether or not the account exists.
    auto dummy = hash_password(to_hex(random_bytes(16)), m_config.password_ops_limit,
                               m_config.password_mem_limit_bytes);
    // If hashing fails, m_dummy_hash stays empty and user_login skips the timing check for unknown
    // accounts.
    if (dummy) m_dummy_hash = dummy.value();
}

// Bytes below 0x20 and DEL become '?', so a newline in a path or store error cannot split a log
// line; bytes 0x80 and above pass unchanged.
std::string printable_line(std::string line) {
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return line;
}

// Without a sink, log lines are dropped.
void Api::log(const std::string& line) const {
    if (m_log) m_log(printable_line(line));
}

// Checks run in a fixed order: route, size, JSON, object, signature, device id. Only the first
// four answer with a status other than 200, and an unknown path is refused before any parsing.
ApiReply Api::handle(std::string_view path, std::string_view body, std::string_view remote_address) {
    using Handler = ApiReply (Api::*)(const Request&);
    // Built once; keys carry no leading slash, so the path must match one exactly.
    static const std::map<std::string_view, Handler> kRoutes = {
        {"user/login", &Api::user_login},        {"user/logout", &Api::user_logout},
        {"user/launch", &Api::user_launch},      {"user/check", &Api::user_check},
        {"sign/batch/new", &Api::sign_batch_new}, {"sign/text", &Api::sign_text},
        {"sign/table", &Api::sign_table},        {"sign/latex", &Api::sign_latex},
    };
    auto route = kRoutes.find(path);
    if (route == kRoutes.end()) {
        return ApiReply{404, make_envelope(kCodeRefused, "unknown API path")};
    }
    if (body.size() > m_config.max_body_bytes) {
        return ApiReply{413, make_envelope(kCodeRefused, "request body is too large (at most " +
                                                             std::to_string(m_config.max_body_bytes) +
                                                             " bytes)")};
    }
    // With exceptions off, invalid JSON yields a discarded value instead of throwing.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        return ApiReply{400, make_envelope(kCodeRefused, "request body is not valid JSON")};
    }
    if (!parsed.is_object()) {
        return ApiReply{400, make_envelope(kCodeRefused, "request body must be a JSON object")};
    }
    // The time is read once, so every check and record in this request uses the same now.
    Request request;
    request.now = m_clock();
    // Fields become request members only after the signature is accepted.
    SignatureCheck check = check_signed_body(parsed, m_config.signing_secret, request.now,
                                             m_config.timestamp_window_seconds, m_limits->replay_memory());
    if (check.unavailable) {
        log(std::string(path) + " not served: " + check.message);
        // user/check keeps its "logout": false here, so a client does not log out just because the
        // store is out of reach.
        if (path == "user/check") return reply(kCodeRefused, kMsgBusy, json{{"logout", false}});
        return busy(path.starts_with("sign/"));
    }
    if (!check.accepted) {
        log(std::string(path) + " refused: " + check.message);
        // A bad signature gets its own code, kCodeBadSignature, instead of kCodeRefused.
        return reply(kCodeBadSignature, check.message);
    }
    request.members = std::move(check.members);
    request.token = request.field("token");
    request.device_id = request.field("device_id");
    request.remote_address = remote_address;
    // Checked after the signature and before any handler, so no handler sees a device id over 256
    // bytes.
    if (request.device_id.size() > kMaxDeviceIdLength) {
        return reply(kCodeRefused, "device id is too long");
    }
    return (this->*route->second)(request);
}

// The avatar URL is built from public_base and the user id; avatar_svg draws the picture for the
// same id.
json Api::user_json(const UserRecord& user) const {
    return json{{"id", user.id},
                {"username", user.username},
                {"nickname", user.nickname},
                {"avatars", json::array({m_config.public_base + "/avatars/" + std::to_string(user.id) + ".svg"})},
                {"created_at", user.created_at}};
}

ApiReply Api::user_login(const Request& request) {
    const std::string username = request.field("username");
    const std::string password = request.field("password");
    const std::string type = request.field("type");
    // Malformed logins are refused here, before any limit is taken, so they count towards nothing.
    if (username.empty() || password.empty()) return reply(kCodeRefused, "Please enter your account and password");
    if (username.size() > kMaxUsernameLength)
        return reply(kCodeRefused, "The account name is too long (at most 128 characters)");
    if (password.size() > kMaxPasswordLength)
        return reply(kCodeRefused, "The password is too long (at most 1024 bytes)");
    if (type.size() > kMaxLoginTypeLength) return reply(kCodeRefused, "The login type is not valid");
    // The device id is required because the first login limit is keyed on it.
    if (request.device_id.empty()) return reply(kCodeRefused, "The request does not name its device");
    // Guesses are limited per device, per address and per account: a caller can
    // choose its device id freely, so that limit alone stops nobody.
    auto device_place = take_place("login:" + request.device_id, kLoginAttemptsPerMinute, request.now);
    // If the store cannot count, the reply is busy; over the limit, it is "Too many login
    // attempts".
    if (device_place != Place::taken) return login_limit_reply(device_place);
    // Without a remote address, the per-address limit is skipped.
    if (!request.remote_address.empty()) {
        auto address_place = take_place("login-address:" + request.remote_address, kLoginAttemptsPerAddressPerMinute,
                                        request.now);
        if (address_place != Place::taken) return login_limit_reply(address_place);
    }
    // Every attempt takes its place among the account's wrong-password allowance
    // before its password is checked, in one atomic step, so that parallel guesses
    // cannot all pass the test before any of them is counted. An attempt that turns
    // out not to be a wrong password gives its place back.
    const std::string account_key = "login-account:" + ascii_lower(username);
    // If this place is refused, the device and address places already taken stay counted.
    auto account_place = take_place(account_key, kFailedLoginsPerAccountPerMinute, request.now);
    if (account_place != Place::taken) return login_limit_reply(account_place);
    // A failure to give back is only logged, so that place stays counted for the rest of its
    // minute.
    auto give_back_account_place = [&] {
        auto given = m_limits->give_back_place(account_key, request.now);
        if (!given) log("user/login could not give back a place of the account's limit: " + given.error());
    };

    // found holds either a store error or an optional pair of user record and stored password
    // hash.
    auto found = m_store.find_user(username);
    if (!found) {
        give_back_account_place();
        log("user/login failed: " + found.error());
        return busy(false);
    }
    // Store failures and a full semaphore both give the place back, so only wrong passwords use up
    // the account's allowance.
    if (!m_password_checks.try_acquire_for(kPasswordCheckWait)) {
        give_back_account_place();
        log("user/login refused: too many password checks at once");
        return refuse("limited", "The service is busy, please try again in a moment");
    }
    bool verified = false;
    // For an unknown account the dummy hash is checked and its result dropped, so verified stays
    // false.
    if (found.value()) {
        verified = verify_password(found.value()->second, password);
    } else if (!m_dummy_hash.empty()) {
        verify_password(m_dummy_hash, password);
    }
    // Released on every path right after the single check, before any early return.
    m_password_checks.release();
    // A wrong password keeps its account place; for example, after 10 wrong passwords within a
    // minute, the 11th attempt is refused at take_place without any hashing, even with the right
    // password.
    if (!verified) {
        log("user/login refused: wrong account or password");
        return reply(kCodeRefused, "Wrong account or password");
    }
    // A successful login gives its place back, so correct logins never use up the allowance.
    give_back_account_place();
    const UserRecord& user = found.value()->first;
    // A new login on a device replaces the sessions that device had.
    const std::string token = to_hex(random_bytes(32));
    auto opened = m_store.open_login_session(
        NewSession{token_hash(token), user.id, request.device_id, type, request.now,
                   request.now + m_config.session_ttl_seconds},
        m_config.device_limit);
    if (!opened) {
        log("user/login failed: " + opened.error());
        return busy(false);
    }
    // A false value means the account already has device_limit devices signed in; the reply
    // carries kRespCodeDeviceLimit for the client.
    if (!opened.value()) {
        log("user/login refused: device limit of user " + std::to_string(user.id));
        return reply(kCodeRefused, "This account is signed in on too many devices",
                     json{{"respCode", kRespCodeDeviceLimit}});
    }
    // Logins are rare enough to carry the housekeeping. Ended sessions are kept for a
    // while so that their tokens are still told apart from unknown ones.
    auto purged = m_store.purge(request.now - m_config.session_ttl_seconds, request.now - m_config.batch_ttl_seconds);
    if (!purged) log("user/login could not purge old records: " + purged.error());
    log("user/login accepted for user " + std::to_string(user.id) + " (" + log_word(type) + ")");
    return reply(kCodeOk, "Logged in", json{{"token", token}, {"user", user_json(user)}});
}

ApiReply Api::user_logout(const Request& request) {
    if (request.token.empty()) return reply(kCodeRefused, "Not logged in");
    auto session = m_store.find_session(token_hash(request.token), request.now);
    if (!session) {
        log("user/logout failed: " + session.error());
        return busy(false);
    }
    switch (session->state) {
        case SessionState::unknown:
            return reply(kCodeRefused, "Not logged in");
        case SessionState::expired:
        case SessionState::revoked:
            // The login is already over; the client may forget it.
            return reply(kCodeOk, "Logged out");
        case SessionState::valid:
            break;
    }
    // A token sent from another device cannot end the session.
    if (session->device_id != request.device_id) return reply(kCodeRefused, "Not logged in on this device");
    auto revoked = m_store.revoke_session(session->session_id);
    if (!revoked) {
        log("user/logout failed: " + revoked.error());
        return busy(false);
    }
    log("user/logout for user " + std::to_string(session->user.id));
    return reply(kCodeOk, "Logged out");
}

ApiReply Api::user_launch(const Request& request) {
    // Launching without a token is not an error: the client simply stays logged out.
    if (request.token.empty()) return reply(kCodeOk, "Not logged in");
    auto session = m_store.find_session(token_hash(request.token), request.now);
    if (!session) {
        log("user/launch failed: " + session.error());
        return busy(false);
    }
    if (session->state == SessionState::unknown) return reply(kCodeOk, "Not logged in");
    // A known token that has ended, or that comes from another device, asks the client to log in
    // again through "relaunch".
    if (session->state != SessionState::valid || session->device_id != request.device_id) {
        return reply(kCodeSessionRefused, kMsgExpired, json{{"relaunch", true}});
    }
    // The new session and the end of the old one are one step: a logout or another
    // renewal of the same token in between leaves the old session as it found it.
    // Requests already sent with the old token may still arrive for a moment.
    const std::string token = to_hex(random_bytes(32));
    auto rotated = m_store.rotate_session(
        session->session_id,
        NewSession{token_hash(token), session->user.id, session->device_id, "renewal", request.now,
                   request.now + m_config.session_ttl_seconds},
        request.now + m_config.rotation_grace_seconds);
    if (!rotated) {
        log("user/launch failed: " + rotated.error());
        return busy(false);
    }
    // A false value means the old session changed between find_session and the rotation, so it is
    // treated as expired.
    if (!rotated.value()) return reply(kCodeSessionRefused, kMsgExpired, json{{"relaunch", true}});
    log("user/launch renewed the login of user " + std::to_string(session->user.id) + " (" +
        log_word(request.field("source")) + ")");
    return reply(kCodeOk, "ok", json{{"token", token}, {"user", user_json(session->user)}});
}

ApiReply Api::user_check(const Request& request) {
    // With no token there is nothing to end, so logout stays false.
    if (request.token.empty()) return reply(kCodeOk, "ok", json{{"logout", false}});
    auto session = m_store.find_session(token_hash(request.token), request.now);
    if (!session) {
        log("user/check failed: " + session.error());
        return reply(kCodeRefused, kMsgBusy, json{{"logout", false}});
    }
    // An unknown token also gives logout true, since only a valid session on the same device
    // counts.
    bool valid = session->state == SessionState::valid && session->device_id == request.device_id;
    return reply(kCodeOk, valid ? "ok" : kMsgExpired, json{{"logout", !valid}});
}

// Maps the limit's three outcomes; a store error is logged and reported as unavailable, which
// callers turn into busy.
Api::Place Api::take_place(const std::string& key, int per_minute, std::int64_t now) {
    auto taken = m_limits->take_place(key, per_minute, now);
    if (!taken) {
        log("a rate limit could not be counted: " + taken.error());
        return Place::unavailable;
    }
    return taken.value() ? Place::taken : Place::limited;
}

ApiReply Api::login_limit_reply(Place place) {
    if (place == Place::unavailable) return busy(false);
    return refuse("limited", kMsgTooManyLogins);
}

// A present token must name a valid session on this device, and a bad token never falls back to
// the anonymous device principal. The principal string is then the key of the per-minute
// recognition limit.
Api::Caller Api::recognition_caller(const Request& request, bool count_towards_limit) {
    Caller caller;
    if (!request.token.empty()) {
        auto session = m_store.find_session(token_hash(request.token), request.now);
        if (!session) {
            log("the login of a recognition could not be checked: " + session.error());
            caller.refused = true;
            caller.refusal = busy(true);
            return caller;
        }
        if (session->state != SessionState::valid || session->device_id != request.device_id) {
            caller.refused = true;
            caller.refusal = refuse("session", kMsgExpired);
            return caller;
        }
        caller.principal = "user:" + std::to_string(session->user.id);
    } else if (m_config.allow_anonymous_recognition && !request.device_id.empty()) {
        caller.principal = "device:" + request.device_id;
    } else {
        caller.refused = true;
        caller.refusal = refuse("login", kMsgLoginFirst);
        return caller;
    }
    // Batch recognitions pass false, since their place in the batch counts them instead.
    if (count_towards_limit) {
        // Over the limit and out of reach are the same to the caller: try again later.
        if (take_place(caller.principal, m_config.recognitions_per_minute, request.now) != Place::taken) {
            caller.refused = true;
            caller.refusal = busy(true);
        }
    }
    return caller;
}

// Returns nullopt when a place was taken, otherwise the refusal to send. Batches created before
// now minus batch_ttl_seconds are passed as the cut-off, so the store reports them as unknown.
std::optional<ApiReply> Api::take_batch_place(const std::string& batch_id, const std::string& principal,
                                              std::int64_t now) {
    if (!is_lower_uuid(batch_id)) return refuse("batch", "The batch id is not valid");
    auto used = m_store.use_batch(batch_id, principal, now - m_config.batch_ttl_seconds);
    if (!used) {
        log("a batch could not be counted: " + used.error());
        return busy(true);
    }
    switch (used.value()) {
        case BatchUse::taken:
            break;
        case BatchUse::unknown:
            return refuse("batch", "The batch is unknown or has expired");
        case BatchUse::used_up:
            return refuse("batch", "The batch has no recognitions left");
    }
    return std::nullopt;
}

// Weighted pick: with weights a=1 and b=3 the total is 4, so pick 0 gives a and picks 1 to 3 give
// b. An unknown kind or all-zero weights give "", which callers refuse as not configured.
std::string Api::choose_engine(const std::string& kind) {
    auto it = m_config.engines.find(kind);
    if (it == m_config.engines.end()) return {};
    unsigned total = 0;
    for (const auto& entry : it->second) total += entry.second;
    if (total == 0) return {};
    unsigned pick = random_below(total);
    for (const auto& [engine, weight] : it->second) {
        if (pick < weight) return engine;
        pick -= weight;
    }
    return it->second.rbegin()->first;
}

// Creating a batch counts once towards the caller's limit; recognitions in the batch then count
// against its picture count.
ApiReply Api::sign_batch_new(const Request& request) {
    // Malformed requests are refused before they count towards the caller's limit.
    const std::string batch_id = request.field("batchId");
    if (!is_lower_uuid(batch_id)) return refuse("batch", "The batch id is not valid");
    auto count = whole_number(request.field("batchCount"));
    if (!count || *count < 1 || *count > m_config.max_batch_count)
        return refuse("batch", "The batch must hold between 1 and " + std::to_string(m_config.max_batch_count) +
                                   " pictures");
    const std::string nonce = request.field("batchNonce");
    // An absent nonce is allowed and stored as ""; a present one must have the nonce form.
    if (request.has("batchNonce") && !is_batch_nonce(nonce)) return refuse("batch", "The batch nonce is not valid");
    Caller caller = recognition_caller(request, true);
    if (caller.refused) return caller.refusal;
    auto added = m_store.add_batch(batch_id, caller.principal, *count, nonce, request.now);
    if (!added) {
        log("sign/batch/new failed: " + added.error());
        return busy(true);
    }
    // A false value means the id already exists.
    if (!added.value()) return refuse("batch", "This batch already exists");
    return reply(kCodeOk, "ok");
}

ApiReply Api::sign_text(const Request& request) {
    // Any present batchId, even an empty one, makes this a batch request, and take_batch_place
    // then refuses an invalid id.
    const bool in_batch = request.has("batchId");
    const std::string image = request.field("base64");
    // Only a short base64 summary of at most 64 characters is signed, never the picture itself.
    if (image.empty() || image.size() > kMaxAbbreviatedImageLength || !is_base64_text(image))
        return refuse("invalid", "The picture summary is missing or not valid");
    Caller caller = recognition_caller(request, !in_batch);
    if (caller.refused) return caller.refusal;
    if (in_batch) {
        if (auto refusal = take_batch_place(request.field("batchId"), caller.principal, request.now)) return *refusal;
    }
    const std::string engine = choose_engine("text");
    const std::string now_text = std::to_string(request.now);
    if (engine == "youdao") {
        const auto& credentials = m_config.providers.youdao;
        // A fresh salt is used for each signature, and the same salt goes back to the client in
        // params.
        std::string salt = random_uuid();
        json params = {{"appKey", credentials.app_key}, {"salt", salt},       {"curtime", now_text},
                       {"signType", "v3"},              {"langType", "auto"}, {"detectType", "10012"},
                       {"imageType", "1"},              {"docType", "json"}};
        // The client already sends Youdao's abbreviation of the picture, so it is signed as it came.
        params["sign"] = youdao_sign(credentials.app_key, image, salt, now_text, credentials.app_secret);
        return reply(kCodeOk, "ok", json{{"engine", engine}, {"url", credentials.url}, {"params", params}});
    }
    if (engine == "xunfei") {
        const auto& credentials = m_config.providers.xunfei_text;
        // split_url supplies the authority and path that enter the signed origin.
        auto url = split_url(credentials.url);
        if (!url) return refuse("error", "The text provider is not configured");
        // The same date string is signed and sent in the query, so the two always agree.
        std::string date = rfc1123_date(request.now);
        std::string origin = xunfei_signature_origin(url->authority, date, "POST " + url->path + " HTTP/1.1", "");
        std::string authorization = xunfei_authorization(credentials.api_key, "host date request-line",
                                                         xunfei_signature(credentials.api_secret, origin));
        // The address carries the authorization base64-encoded and URL-encoded, together with host
        // and date, so the client can connect without the API secret.
        std::string address = credentials.url + "?authorization=" + url_encode(base64_encode(authorization)) +
                              "&host=" + url_encode(url->authority) + "&date=" + url_encode(date);
        json params = {
            {"header", {{"app_id", credentials.app_id}, {"status", 3}}},
            {"parameter",
             {{"sf8e6aca1",
               {{"category", "ch_en_public_cloud"},
                {"result", {{"encoding", "utf8"}, {"compress", "raw"}, {"format", "json"}}}}}}},
            {"payload", {{"image", {{"encoding", "jpg"}, {"image", ""}, {"status", 3}}}}}};
        return reply(kCodeOk, "ok", json{{"engine", engine}, {"url", address}, {"params", params}});
    }
    if (engine == "baidu") {
        const auto& credentials = m_config.providers.baidu;
        // This engine gets no signature: the access token rides in the URL query.
        json params = {{"language_type", "CHN_ENG"}, {"detect_direction", "false"},
                       {"vertexes_location", "true"}, {"paragraph", "false"}, {"probability", "false"}};
        return reply(kCodeOk, "ok",
                     json{{"engine", engine},
                          {"url", credentials.url + "?access_token=" + url_encode(credentials.access_token)},
                          {"params", params}});
    }
    return refuse("error", "No provider is configured for text recognition");
}

ApiReply Api::sign_table(const Request& request) {
    const std::string ymd = request.field("ymd");
    const std::string string_to_sign = request.field("strToSign");
    // The client builds the TC3 string to sign; the server only checks its scope and time and then
    // signs it with the secret key.
    auto parsed = parse_tc3_string_to_sign(string_to_sign);
    if (!parsed) return refuse("invalid", "The table request is not valid: " + parsed.error());
    if (parsed->service != "ocr" || parsed->date != ymd)
        return refuse("invalid", "The table request is not valid: its scope must be " + ymd + "/ocr/tc3_request");
    const std::int64_t day = 24 * 3600;
    // Example: for a request at noon UTC, ymd may be yesterday's, today's or tomorrow's UTC date,
    // and the timestamp must lie within 86400 seconds of now.
    if (ymd != utc_ymd(request.now) && ymd != utc_ymd(request.now - day) && ymd != utc_ymd(request.now + day))
        return refuse("invalid", "The table request is not valid: its date is too far from today");
    if (parsed->timestamp < request.now - day || parsed->timestamp > request.now + day)
        return refuse("invalid", "The table request is not valid: its time stamp is too far from now");
    Caller caller = recognition_caller(request, true);
    if (caller.refused) return caller.refusal;
    // The engine is checked after the limit was counted, so a request refused here has still used
    // a place.
    if (choose_engine("table") != "tencent") return refuse("error", "No provider is configured for table recognition");
    const auto& credentials = m_config.providers.tencent;
    std::string signature = tc3_signature(credentials.secret_key, ymd, "ocr", string_to_sign);
    return reply(kCodeOk, "ok",
                 json{{"engine", "tencent"}, {"url", credentials.url}, {"params", {{"signature", signature}}}});
}

ApiReply Api::sign_latex(const Request& request) {
    const bool in_batch = request.has("batchId");
    const std::string digest = request.field("digestBase64");
    const std::string prefix = "SHA-256=";
    // The digest must be "SHA-256=" plus 44 base64 characters that decode to 32 bytes, the length
    // of a SHA-256 hash.
    if (digest.size() != prefix.size() + 44 || digest.compare(0, prefix.size(), prefix) != 0 ||
        !base64_decode(digest.substr(prefix.size())) || base64_decode(digest.substr(prefix.size()))->size() != 32)
        return refuse("invalid", "The formula request digest is not valid");
    Caller caller = recognition_caller(request, !in_batch);
    if (caller.refused) return caller.refusal;
    if (in_batch) {
        if (auto refusal = take_batch_place(request.field("batchId"), caller.principal, request.now)) return *refusal;
    }
    if (choose_engine("latex") != "xunfei") return refuse("error", "No provider is configured for formula recognition");
    const auto& credentials = m_config.providers.xunfei_formula;
    auto url = split_url(credentials.url);
    if (!url) return refuse("error", "The formula provider is not configured");
    std::string date = rfc1123_date(request.now);
    // The body digest enters the signed origin, so the authorization is valid only for a body with
    // that hash.
    std::string origin = xunfei_signature_origin(url->authority, date, "POST " + url->path + " HTTP/1.1", digest);
    json headers = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json,version=1.0"},
        {"Host", url->authority},
        {"Date", date},
        {"Digest", digest},
        {"Authorization", xunfei_authorization(credentials.api_key, "host date request-line digest",
                                               xunfei_signature(credentials.api_secret, origin))}};
    // The client sends these headers as given; the Date and Digest must match those that were
    // signed.
    return reply(kCodeOk, "ok", json{{"engine", "xunfei"}, {"url", credentials.url}, {"headers", headers}});
}

std::string Api::avatar_svg(std::int64_t user_id) {
    static const char* const kColours[] = {"#3b7dd8", "#d8743b", "#3bb07d", "#9a5bd1", "#c9486b", "#4a9aa8"};
    // Casting to unsigned keeps the index in 0 to 5 even for negative ids; id 7 gives index 1.
    const char* colour = kColours[static_cast<std::uint64_t>(user_id) % 6];
    return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"96\" height=\"96\" viewBox=\"0 0 96 96\">") +
           "<circle cx=\"48\" cy=\"48\" r=\"48\" fill=\"" + colour + "\"/>"
           "<circle cx=\"48\" cy=\"38\" r=\"16\" fill=\"#fff\"/>"
           "<path d=\"M18 82c4-18 18-26 30-26s26 8 30 26z\" fill=\"#fff\"/></svg>";
}

}  // namespace lumecta::service
