/*
 * Tests the command dispatcher: turning raw bridge messages into requests, exact name lookup in
 * the command table, plugin routing by "plugin:name|op", error replies for missing facilities or
 * thrown exceptions, and commands that run on the worker pool versus the receiving thread. The
 * fixture wires a FakeShell and a two-thread WorkerPool into an AppContext from which the
 * Dispatcher is built. call() turns the callback reply into a blocking result through a promise.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "cmds/commands.h"
#include "cmds/dispatcher.h"
#include "shell/worker_pool.h"
#include "support/fake_shell.h"

using namespace lumecta;
using nlohmann::json;

namespace {

// Runs one request through the dispatcher and waits for its reply.
shell::Reply call(cmds::Dispatcher& dispatcher, const std::string& cmd, json args, std::string label = "main") {
    std::promise<shell::Reply> promise;
    auto future = promise.get_future();
    // The move-only promise is held in a shared_ptr so the reply callback stays copyable.
    auto shared = std::make_shared<std::promise<shell::Reply>>(std::move(promise));
    dispatcher.handle(shell::Request{label, cmd, std::move(args), label},
                      [shared](shell::Reply reply) { shared->set_value(std::move(reply)); });
    return future.get();
}

// Members are built in declaration order, so dispatcher already holds app before the constructor
// body sets app.shell and app.workers.
struct DispatcherTest : ::testing::Test {
    DispatcherTest() {
        app.shell = &shell;
        app.workers = &workers;
    }
    fakes::FakeShell shell;
    shell::WorkerPool workers{2};
    AppContext app;
    cmds::Dispatcher dispatcher{app};
};

}  // namespace

// Refused: non-objects, an empty or non-string cmd, and args that are not an object.
TEST(BridgeMessage, refuses_malformed_messages_with_a_readable_error) {
    const json bad[] = {42, "g_read", json::array({"g_read"}), json::object(), json{{"cmd", ""}},
                        json{{"cmd", 5}}, json{{"cmd", "g_read"}, {"args", json::array()}},
                        json{{"cmd", "g_read"}, {"args", "key"}}};
    for (const auto& message : bad) {
        auto request = cmds::Dispatcher::parse_message(message);
        ASSERT_FALSE(request) << message;
        EXPECT_TRUE(request.error().starts_with("invalid bridge message")) << request.error();
    }
}

TEST(BridgeMessage, takes_command_arguments_and_sender_label) {
    auto request = cmds::Dispatcher::parse_message(json{{"cmd", "g_read"}, {"args", {{"key", "k"}}}, {"label", "quick"}});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->cmd, "g_read");
    EXPECT_EQ(request->label, "quick");
    EXPECT_EQ(request->args, (json{{"key", "k"}}));
    // Omitted args become an empty object rather than null.
    auto no_args = cmds::Dispatcher::parse_message(json{{"cmd", "g_read"}});
    ASSERT_TRUE(no_args);
    EXPECT_TRUE(no_args->args.is_object());
}

// Case changes, surrounding spaces, a missing underscore and a bare "plugin:" prefix all miss the
// lookup.
TEST_F(DispatcherTest, matches_command_names_byte_for_byte) {
    for (const char* name : {"G_READ", "g_read ", " g_read", "g_Read", "gread", "plugin:"})
        EXPECT_EQ(call(dispatcher, name, json{{"key", "x"}}).error(), std::string("command ") + name + " not found");
}

// The table holds 14 + 2 = 16 commands. Sending empty args makes each of the 14 report its first
// missing required key.
TEST_F(DispatcherTest, every_command_of_the_table_is_known) {
    const char* names[] = {"g_read", "g_insert", "local_ocr", "show_window", "save_file_b64", "set_tray_icon",
                           "make_signature", "trigger_global", "read_file_string", "read_file_dataurl",
                           "show_login_window", "update_tray_locale", "set_capture_shortcut",
                           "set_toggle_window_visible_shortcut"};
    // Commands that take no arguments; without a local server they answer so.
    const char* without_arguments[] = {"local_server_status", "local_server_token"};
    ASSERT_EQ(cmds::command_table().size(), std::size(names) + std::size(without_arguments));
    for (const char* name : names) {
        auto reply = call(dispatcher, name, json::object());
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with(std::string("command ") + name + " missing required key"))
            << reply.error();
    }
    for (const char* name : without_arguments) {
        auto reply = call(dispatcher, name, json::object());
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "the local server is not available in this program");
    }
}

// A key that was never written reads as null, "capturing" starts as "false", and a read from the
// "settings" label sees the value written from "main".
TEST_F(DispatcherTest, g_read_and_g_insert_share_one_global_state) {
    EXPECT_EQ(*call(dispatcher, "g_read", json{{"key", "never-written"}}), json(nullptr));
    EXPECT_EQ(*call(dispatcher, "g_insert", json{{"key", "k"}, {"value", "v"}}), json(nullptr));
    EXPECT_EQ(*call(dispatcher, "g_read", json{{"key", "k"}}, "settings"), json("v"));
    EXPECT_EQ(*call(dispatcher, "g_read", json{{"key", "capturing"}}), json("false"));
}

TEST_F(DispatcherTest, trigger_global_checks_the_event_name_and_delivers_to_native_listeners) {
    std::vector<std::string> received;
    app.native_events.listen("store://change", [&](const std::string& payload) { received.push_back(payload); });

    EXPECT_EQ(*call(dispatcher, "trigger_global", json{{"event", "store://change"}, {"payload", "{\"a\":1}"}}),
              json("{\"a\":1}"));
    EXPECT_EQ(received, std::vector<std::string>{"{\"a\":1}"});
    EXPECT_EQ(*call(dispatcher, "trigger_global", json{{"event", "no-listener_here:/x"}, {"payload", ""}}), json(""));

    for (const char* bad : {"", "store change", "a.b", "ü", "x;y", "a\nb"})
        EXPECT_FALSE(call(dispatcher, "trigger_global", json{{"event", bad}, {"payload", "p"}})) << bad;
    // A missing or null payload is refused too; the size check below shows that no rejected call
    // reached the listener.
    EXPECT_FALSE(call(dispatcher, "trigger_global", json{{"event", "store://change"}}));
    EXPECT_FALSE(call(dispatcher, "trigger_global", json{{"event", "store://change"}, {"payload", nullptr}}));
    EXPECT_EQ(received.size(), 1u);
    EXPECT_TRUE(shell.events.empty()) << "no view receives a global event";
}

// Shortcut commands fail rather than pretending to succeed when no shortcut manager exists.
TEST_F(DispatcherTest, commands_without_their_facility_fail_instead_of_faking_success) {
    // No display: no shortcut manager, so registering cannot succeed.
    EXPECT_EQ(call(dispatcher, "set_capture_shortcut", json{{"shortcut", "F8"}}).error(),
              "global shortcuts are not available");
    EXPECT_EQ(call(dispatcher, "set_toggle_window_visible_shortcut", json{{"label", "quick"}, {"shortcut", "F8"}})
                  .error(),
              "global shortcuts are not available");
    // Without a tray the processing flag still follows the requests.
    EXPECT_EQ(*call(dispatcher, "set_tray_icon", json{{"isProcessing", true}}), json(nullptr));
    EXPECT_EQ(app.global_state.read("processing"), "true");
    EXPECT_EQ(*call(dispatcher, "set_tray_icon", json{{"isProcessing", false}}), json(nullptr));
    EXPECT_EQ(app.global_state.read("processing"), "false");
}

// The name after "plugin:" picks the handler and the part after '|' becomes the op. An
// unregistered name gives "plugin … not found", and a name without '|' is not treated as a plugin
// call.
TEST_F(DispatcherTest, routes_plugin_calls_by_name_with_operation_and_sender) {
    std::string seen;
    dispatcher.register_plugin("echo", [&](const cmds::PluginCall& plugin, shell::ReplyFn reply) {
        seen = plugin.label + "/" + plugin.op;
        reply(plugin.args);
    });
    EXPECT_EQ(*call(dispatcher, "plugin:echo|say", json{{"x", 1}}, "quick"), (json{{"x", 1}}));
    EXPECT_EQ(seen, "quick/say");
    EXPECT_EQ(call(dispatcher, "plugin:missing|op", json::object()).error(), "plugin missing not found");
    EXPECT_EQ(call(dispatcher, "plugin:echo", json::object()).error(), "command plugin:echo not found");
}

// The "slow" listener blocks one worker until release is set.
TEST_F(DispatcherTest, worker_commands_do_not_block_the_receiving_thread) {
    // A listener that waits until the test lets it go keeps one worker busy; g_read
    // still answers at once because it runs on the receiving thread.
    std::promise<void> release;
    auto released = release.get_future().share();
    app.native_events.listen("slow", [released](const std::string&) { released.wait(); });
    std::promise<shell::Reply> slow_reply;
    auto slow = slow_reply.get_future();
    dispatcher.handle(shell::Request{"main", "trigger_global", json{{"event", "slow"}, {"payload", "p"}}, "main"},
                      [&](shell::Reply reply) { slow_reply.set_value(std::move(reply)); });
    EXPECT_EQ(*call(dispatcher, "g_read", json{{"key", "processing"}}), json("false"));
    // A zero-length wait still times out, so trigger_global is still blocked while g_read has
    // already answered.
    EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(*slow.get(), json("p"));
}

// show_window succeeds for a window the fake shell built and fails for an unknown label.
TEST_F(DispatcherTest, show_window_reports_a_missing_window) {
    shell::WindowConfig main_config;
    main_config.label = "main";
    shell.build_window(main_config);
    EXPECT_EQ(*call(dispatcher, "show_window", json{{"label", "main"}}), json(nullptr));
    EXPECT_FALSE(call(dispatcher, "show_window", json{{"label", "login"}}));
}

// A std::bad_alloc thrown in a listener becomes the "not enough memory" reply. The four following
// calls, more than the pool's two workers, must still succeed.
TEST_F(DispatcherTest, a_command_that_throws_answers_an_error_and_the_workers_go_on) {
    app.native_events.listen("boom", [](const std::string&) { throw std::bad_alloc(); });
    EXPECT_EQ(call(dispatcher, "trigger_global", json{{"event", "boom"}, {"payload", "p"}}).error(),
              "not enough memory to finish trigger_global");
    app.native_events.listen("fine", [](const std::string&) {});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(*call(dispatcher, "trigger_global", json{{"event", "fine"}, {"payload", "p"}}), json("p"));
}
