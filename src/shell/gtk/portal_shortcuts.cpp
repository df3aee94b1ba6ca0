// Global shortcuts through the desktop's GlobalShortcuts portal. Every portal call
// answers through the Response signal of a request object whose path is known
// before the call (made from our unique bus name and a token of ours), so the signal
// is subscribed first and cannot be missed. All of it runs on the main thread.
#include "shell/gtk/portal_shortcuts.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "shell/gtk/main_thread_call.h"

namespace lumecta::shell::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
// Long enough for a desktop that shows the user a dialog before it binds.
constexpr int kCallPatienceMs = 120000;
// The last element of the session's path. It stays the same from run to run, since
// some desktops keep the keys the user chose under it.
constexpr const char* kSessionToken = "lumecta_shortcuts";

Error no_portal_error() {
    return make_error(
        "this desktop offers no global shortcut service to apps; bind the command `lumecta --capture` to a key in "
        "the desktop's keyboard settings");
}

// The triggers in a portal answer's `shortcuts` entry (a(sa{sv})), by shortcut id.
std::map<std::string, std::string> triggers_of(GVariant* shortcuts) {
    std::map<std::string, std::string> out;
    if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})")))
        return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        const char* trigger = nullptr;
        if (!g_variant_lookup(properties, "trigger_description", "&s", &trigger) || !trigger)
            trigger = "";
        out[id] = trigger;
        g_variant_unref(properties);
    }
    return out;
}

}  // namespace

bool is_wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return display && *display && !(type && std::string_view(type) == "x11");
}

struct PortalShortcutManager::State {
    enum class Probe { Pending, Present, Absent };

    std::shared_ptr<MainThreadGate> gate = std::make_shared<MainThreadGate>();
    Options options;
    GDBusConnection* bus = nullptr;
    Probe probe = Probe::Pending;
    std::vector<std::function<void()>> after_probe;
    // The portal session's object path, once created; empty before and after it.
    std::string session;
    bool creating_session = false;
    // A session binds shortcuts once: every later change is bound in a new session.
    bool session_bound = false;
    // One binding at a time; changes asked for meanwhile wait and are bound together.
    bool binding = false;
    std::vector<std::function<void(Status)>> waiting_binds;
    std::vector<std::function<void(Status)>> after_session;
    shortcuts::DesktopBindings bindings;
    std::vector<guint> subscriptions;
    unsigned next_token = 0;

    std::string token() { return "lumecta_" + std::to_string(getpid()) + "_" + std::to_string(++next_token); }

    void probed(Probe result) {
        probe = result;
        auto waiting = std::exchange(after_probe, {});
        for (auto& next : waiting)
            next();
    }

    void when_probed(std::function<void()> next) {
        if (probe == Probe::Pending)
            after_probe.push_back(std::move(next));
        else
            next();
    }

    void bindings_changed() {
        if (options.on_bindings_changed && !gate->closed())
            options.on_bindings_changed();
    }
};

namespace {

using State = PortalShortcutManager::State;
using ResponseFn = std::function<void(guint32 response, GVariant* results)>;

struct PendingRequest {
    GDBusConnection* bus;
    guint subscription = 0;
    ResponseFn done;
};

void on_request_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    auto* pending = static_cast<PendingRequest*>(data);
    if (!pending->done)
        return;
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    auto done = std::exchange(pending->done, nullptr);
    g_dbus_connection_signal_unsubscribe(pending->bus, pending->subscription);
    done(response, results);
    if (results)
        g_variant_unref(results);
}

// Calls `method` of the shortcut portal; `parameters` receives the handle token to
// put in the call's options. `done` runs once, with the portal's response code (2
// when the call itself failed) and its results.
void portal_request(State& state, const char* method, const std::function<GVariant*(const std::string&)>& parameters,
                    ResponseFn done) {
    std::string sender = g_dbus_connection_get_unique_name(state.bus) + 1;
    for (char& c : sender)
        if (c == '.')
            c = '_';
    std::string token = state.token();
    std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    auto* pending = new PendingRequest{state.bus, 0, std::move(done)};
    pending->subscription = g_dbus_connection_signal_subscribe(
        state.bus, nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_request_response, pending,
        [](gpointer data) { delete static_cast<PendingRequest*>(data); });
    struct CallData {
        GDBusConnection* bus;
        guint subscription;
        PendingRequest* pending;
    };
    // The subscription owns `pending`; the call's reply only needs it when the call
    // failed, and then the subscription has not answered yet.
    g_dbus_connection_call(
        state.bus, kPortal, kPortalPath, kShortcutsInterface, method, parameters(token), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCallPatienceMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<CallData> call(static_cast<CallData*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                return;
            }
            g_clear_error(&error);
            if (auto failed = std::exchange(call->pending->done, nullptr)) {
                g_dbus_connection_signal_unsubscribe(call->bus, call->subscription);
                failed(2, nullptr);
            }
        },
        new CallData{state.bus, pending->subscription, pending});
}

void with_session(const std::shared_ptr<State>& state, std::function<void(Status)> next) {
    if (!state->session.empty())
        return next(ok_status());
    state->after_session.push_back(std::move(next));
    if (state->creating_session)
        return;
    state->creating_session = true;
    portal_request(
        *state, "CreateSession",
        [](const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
            return g_variant_new("(a{sv})", &options);
        },
        [state](guint32 response, GVariant* results) {
            state->creating_session = false;
            // Desktops answer the session's path as a string or as an object path.
            GVariant* handle = results ? g_variant_lookup_value(results, "session_handle", nullptr) : nullptr;
            Status status = ok_status();
            if (response == 0 && handle &&
                (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                 g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)))
                state->session = g_variant_get_string(handle, nullptr);
            else
                status = make_error(response == 1 ? "the desktop refused global shortcuts to this app"
                                                  : "the desktop's global shortcut service failed");
            if (handle)
                g_variant_unref(handle);
            auto waiting = std::exchange(state->after_session, {});
            for (auto& waiter : waiting)
                waiter(status);
        });
}

// Ends the portal session, if there is one, and runs `next` once the portal has let
// go of it, so a new session may take the same path.
void end_session(const std::shared_ptr<State>& state, std::function<void()> next) {
    if (state->session.empty())
        return next();
    std::string path = std::exchange(state->session, {});
    state->session_bound = false;
    auto* waiting = new std::function<void()>(std::move(next));
    g_dbus_connection_call(
        state->bus, kPortal, path.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
            // A session the desktop has already ended answers an error; either way it is gone.
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
                g_variant_unref(reply);
            (*then)();
        },
        waiting);
}

void bind_now(const std::shared_ptr<State>& state, std::function<void(Status)> done);

// Reports a binding's outcome, then binds what changed while it ran, if anything did.
void binding_finished(const std::shared_ptr<State>& state, const std::function<void(Status)>& done, Status status) {
    state->binding = false;
    done(std::move(status));
    if (state->binding || state->waiting_binds.empty())
        return;
    auto waiting = std::exchange(state->waiting_binds, {});
    bind_now(state, [waiting](const Status& outcome) {
        for (const auto& next : waiting)
            next(outcome);
    });
}

// Asks the desktop to bind every purpose now registered, in a session of its own;
// `done` receives whether it did. With nothing registered the session just ends.
void bind_all(const std::shared_ptr<State>& state, std::function<void(Status)> done) {
    if (state->binding) {
        state->waiting_binds.push_back(std::move(done));
        return;
    }
    bind_now(state, std::move(done));
}

void bind_now(const std::shared_ptr<State>& state, std::function<void(Status)> done) {
    state->binding = true;
    auto finish = [state, done = std::move(done)](Status status) { binding_finished(state, done, std::move(status)); };
    auto bind_in_session = [state, finish](Status session) {
        if (!session)
            return finish(session);
        auto wanted = state->bindings.bindings();
        std::string session_path = state->session;
        state->session_bound = true;
        portal_request(
            *state, "BindShortcuts",
            [wanted, session_path](const std::string& token) {
                GVariantBuilder list;
                g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
                for (const auto& binding : wanted) {
                    GVariantBuilder properties;
                    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&properties, "{sv}", "description",
                                          g_variant_new_string(binding.description.c_str()));
                    g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                          g_variant_new_string(binding.preferred_trigger.c_str()));
                    g_variant_builder_add(&list, "(s@a{sv})", binding.id.c_str(), g_variant_builder_end(&properties));
                }
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
                return g_variant_new("(o@a(sa{sv})sa{sv})", session_path.c_str(), g_variant_builder_end(&list), "",
                                     &options);
            },
            [state, finish](guint32 response, GVariant* results) {
                if (response != 0)
                    return finish(make_error(response == 1 ? "the desktop refused to bind the shortcut"
                                                           : "the desktop's global shortcut service failed"));
                GVariant* shortcuts = results ? g_variant_lookup_value(results, "shortcuts", nullptr) : nullptr;
                state->bindings.set_triggers(triggers_of(shortcuts));
                if (shortcuts)
                    g_variant_unref(shortcuts);
                state->bindings_changed();
                finish(ok_status());
            });
    };
    bool nothing_to_bind = state->bindings.bindings().empty();
    if (state->session.empty() && nothing_to_bind)
        return finish(ok_status());
    if (!state->session_bound && !state->session.empty())
        return bind_in_session(ok_status());
    end_session(state, [state, nothing_to_bind, finish, bind_in_session] {
        if (nothing_to_bind) {
            state->bindings.set_triggers({});
            state->bindings_changed();
            return finish(ok_status());
        }
        with_session(state, bind_in_session);
    });
}

void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                  gpointer data) {
    auto* state = static_cast<State*>(data);
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
    g_variant_unref(options);
    if (state->gate->closed() || state->session != session)
        return;
    // A copy: the action may register or remove shortcuts, which changes the table.
    if (const auto* action = state->bindings.action_for(id)) {
        auto run = *action;
        run();
    }
}

void on_shortcuts_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* state = static_cast<State*>(data);
    const char* session = nullptr;
    GVariant* shortcuts = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
    if (state->session == session) {
        state->bindings.set_triggers(triggers_of(shortcuts));
        state->bindings_changed();
    }
    g_variant_unref(shortcuts);
}

void on_session_closed(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*,
                       gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->session != path)
        return;
    // The desktop ended the session: nothing is bound any more until the next registration.
    state->session.clear();
    state->session_bound = false;
    state->bindings.set_triggers({});
    state->bindings_changed();
}

}  // namespace

PortalShortcutManager::PortalShortcutManager(Shell& shell, Options options)
    : m_shell(shell), m_state(std::make_shared<State>()) {
    m_state->options = std::move(options);
    GError* error = nullptr;
    m_state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!m_state->bus) {
        g_clear_error(&error);
        m_state->probe = State::Probe::Absent;
        return;
    }
    State* raw = m_state.get();
    m_state->subscriptions = {
        g_dbus_connection_signal_subscribe(m_state->bus, nullptr, kShortcutsInterface, "Activated", kPortalPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_activated, raw, nullptr),
        g_dbus_connection_signal_subscribe(m_state->bus, nullptr, kShortcutsInterface, "ShortcutsChanged",
                                           kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_shortcuts_changed, raw,
                                           nullptr),
        g_dbus_connection_signal_subscribe(m_state->bus, nullptr, "org.freedesktop.portal.Session", "Closed",
                                           nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_session_closed, raw,
                                           nullptr),
    };
    // The portal front end offers the interface only when some backend of this
    // desktop implements it; its version property answers whether it does.
    auto* keep = new std::shared_ptr<State>(m_state);
    g_dbus_connection_call(
        m_state->bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
            GError* failure = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
            if (reply)
                g_variant_unref(reply);
            g_clear_error(&failure);
            (*state)->probed(reply ? State::Probe::Present : State::Probe::Absent);
        },
        keep);
}

PortalShortcutManager::~PortalShortcutManager() { close(); }

void PortalShortcutManager::close() {
    if (!m_state->gate->close())
        return;
    if (!m_state->bus)
        return;
    for (guint subscription : m_state->subscriptions)
        g_dbus_connection_signal_unsubscribe(m_state->bus, subscription);
    m_state->subscriptions.clear();
    // Ending the session releases what the desktop bound for this run.
    if (!m_state->session.empty())
        g_dbus_connection_call(m_state->bus, kPortal, m_state->session.c_str(), "org.freedesktop.portal.Session",
                               "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr,
                               nullptr);
    g_dbus_connection_flush_sync(m_state->bus, nullptr, nullptr);
}

Status PortalShortcutManager::register_shortcut(std::string_view text, const ShortcutPurpose& purpose,
                                                Action action) {
    auto state = m_state;
    return wait_on_main<Unit>(
        m_shell, state->gate,
        [state, text = std::string(text), purpose, action = std::move(action)](Completion<Unit> done) mutable {
            state->when_probed([state, text, purpose, action = std::move(action), done]() mutable {
                if (state->probe != State::Probe::Present)
                    return done(no_portal_error());
                if (auto added = state->bindings.add(text, purpose, std::move(action)); !added)
                    return done(make_error(added.error()));
                bind_all(state, [state, text, done](Status bound) {
                    // What the desktop would not bind is not registered.
                    if (!bound)
                        (void)state->bindings.remove(text);
                    done(std::move(bound));
                });
            });
        });
}

Status PortalShortcutManager::unregister_shortcut(std::string_view text) {
    auto state = m_state;
    return wait_on_main<Unit>(m_shell, state->gate, [state, text = std::string(text)](Completion<Unit> done) {
        auto changed = state->bindings.remove(text);
        if (!changed)
            return done(make_error(changed.error()));
        // The desktop keeps the old keys until told what is bound now; the removal
        // itself has happened either way.
        if (*changed && (!state->session.empty() || state->binding))
            bind_all(state, [](const Status&) {});
        done(Unit{});
    });
}

bool PortalShortcutManager::is_registered(std::string_view text) {
    auto state = m_state;
    auto found = wait_on_main<bool>(m_shell, state->gate, [state, text = std::string(text)](Completion<bool> done) {
        auto contains = state->bindings.contains(text);
        done(contains ? Result<bool>(*contains) : Result<bool>(make_error(contains.error())));
    });
    return found && *found;
}

ShortcutFacility PortalShortcutManager::facility() {
    auto state = m_state;
    auto facility = wait_on_main<ShortcutFacility>(m_shell, state->gate, [state](Completion<ShortcutFacility> done) {
        state->when_probed([state, done] {
            done(state->probe == State::Probe::Present ? ShortcutFacility::Desktop : ShortcutFacility::None);
        });
    });
    return facility ? *facility : ShortcutFacility::None;
}

std::optional<std::string> PortalShortcutManager::bound_trigger(std::string_view text) {
    auto state = m_state;
    auto trigger = wait_on_main<std::optional<std::string>>(
        m_shell, state->gate, [state, text = std::string(text)](Completion<std::optional<std::string>> done) {
            done(state->bindings.trigger_of(text));
        });
    return trigger ? *trigger : std::nullopt;
}

}  // namespace lumecta::shell::gtk
