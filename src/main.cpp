// Start-up and lifecycle of the Lumecta process.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>
#include <gtk/gtk.h>

#include "cmds/dispatcher.h"
#include "platform/facts.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/staged_file.h"
#include "shell/gtk/gtk_plugins.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/portal_shortcuts.h"
#include "shell/gtk/x11_shortcuts.h"
#include "shell/main_thread_ref.h"
#include "shell/view_bundle.h"
#include "shell/worker_pool.h"
#include "states/device_state.h"
#include "utils/app/context.h"
#include "utils/app/instance_requests.h"
#include "utils/app/plugins.h"
#include "utils/app/setup.h"
#include "utils/app/tray_actions.h"
#include "utils/capture/capture.h"
#include "utils/files/files.h"
#include "utils/local_server/server_controller.h"
#include "utils/ocr/shared_recognizer.h"
#include "utils/ocr_cli/ocr_cli.h"
#include "utils/tray/tray_animation.h"
#include "utils/tray/tray_icons.h"
#include "utils/window/windows.h"

namespace {

// A start-up failure: a short English message on the error output, no dialog.
[[noreturn]] void fatal(const std::string& message) {
    std::cerr << message << std::endl;
    std::exit(1);
}

struct CommandLine {
    bool parsed = false;
    bool hidden = false;
    bool automation = false;
    bool capture = false;
    bool show_quick = false;
    bool show_main = false;
    // Set after --help or --version, whose text has been printed: the process ends with it.
    std::optional<int> exit_code;
};

// The declared flags: --hidden (started by the autostart entry), --automation (started
// by WebKit's WebDriver, left out of the help), --capture, --show-quick and --show-main
// (handed to the running copy when one runs), --ocr (taken before this parser, see
// main), and --help and --version, which print their text and end the process.
// Anything else is a parse failure. The manual page lumecta(1) documents every flag
// the help lists.
CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    CLI::App parser{"Lumecta: recognise text, tables, formulas and codes on the screen.", "lumecta"};
    parser.set_version_flag("--version", "lumecta " LUMECTA_VERSION, "print the name and version and exit");
    parser.set_help_flag("-h,--help", "print this help and exit");
    parser.add_flag("--hidden", line.hidden, "start without showing the main window");
    parser.add_flag("--automation", line.automation)->group("");
    parser.add_flag("--capture", line.capture, "select part of the screen (in the running copy, if one runs)");
    parser.add_flag("--show-quick", line.show_quick, "show the quick window (in the running copy, if one runs)");
    parser.add_flag("--show-main", line.show_main, "show the main window (in the running copy, if one runs)");
    // Only listed here: main() hands a command line with --ocr to the recognition mode
    // before this parser runs.
    bool ocr = false;
    parser.add_flag("--ocr", ocr,
                    "recognise the pictures and PDF files named after it and print their text, "
                    "without a window (see lumecta --ocr --help)");
    try {
        parser.parse(argc, argv);
        line.parsed = true;
    } catch (const CLI::CallForHelp& request) {
        line.exit_code = parser.exit(request);
    } catch (const CLI::CallForVersion& request) {
        line.exit_code = parser.exit(request);
    } catch (const CLI::ParseError&) {
        line = CommandLine{};
    }
    return line;
}

// A test hook, read only when the app runs under automation: how long a worker
// waits after a command before it drops the finished task (see WorkerPool).
std::chrono::milliseconds test_worker_drop_delay() {
    const char* text = std::getenv("LUMECTA_TEST_WORKER_DROP_DELAY_MS");
    if (!text)
        return {};
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 && value <= 1000 ? std::chrono::milliseconds(value)
                                                                      : std::chrono::milliseconds{};
}

lumecta::shell::Json releases_json(const lumecta::shell::MainThreadReleases& released, std::size_t kept_tasks) {
    return {{"on_main", released.on_main},
            {"handed_over", released.handed_over},
            {"kept", released.kept},
            {"kept_tasks", kept_tasks},
            {"off_main", released.off_main}};
}

// Logs, once the shell and every thread that held its objects are gone, where the
// references on the script engine's and WebKit's objects were given up. Anything
// but 0 released on another thread is a fault.
struct ReleaseReport {
    const lumecta::AppContext& app;
    std::shared_ptr<lumecta::shell::TaskQueue> main_queue;

    ~ReleaseReport() {
        auto released = lumecta::shell::main_thread_releases();
        std::size_t kept_tasks = main_queue ? main_queue->kept() : 0;
        app.log(released.off_main == 0 ? lumecta::plugins::LogLevel::Info : lumecta::plugins::LogLevel::Error,
                "app::main",
                "script engine references: " + std::to_string(released.on_main) + " released on the main thread, " +
                    std::to_string(released.handed_over) + " handed over to it, " + std::to_string(released.kept) +
                    " kept at exit (" + std::to_string(kept_tasks) + " tasks kept), " +
                    std::to_string(released.off_main) + " released on another thread");
    }
};

template <typename T>
T or_fatal(lumecta::Result<T> result, const std::string& context) {
    if (!result)
        fatal(context + result.error());
    return std::move(result.value());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumecta;
    // Kept before the toolkit edits argv, for a restart after an update.
    const std::vector<std::string> launch_arguments(argv, argv + argc);
    // The command line's recognition mode takes its own options and needs no window,
    // no lock and no settings store.
    if (ocr_cli::is_requested(argc, argv))
        return ocr_cli::run(argc, argv);
    // Read first, so that --help and --version answer even while another copy runs.
    const CommandLine command_line = parse_command_line(argc, argv);
    if (command_line.exit_code)
        return *command_line.exit_code;
    const auto requests = app::instance_requests(command_line.capture, command_line.show_quick, command_line.show_main);

    // 1. Single instance: a second copy ends here, silently and successfully,
    // after handing what its flags ask for to the running copy.
    auto data_dir = or_fatal(platform::local_data_dir(), "cannot find the local application-data folder: ");
    platform::FileLock instance_lock;
    if (or_fatal(files::take_instance_lock(data_dir, instance_lock), "") == platform::LockOutcome::HeldElsewhere)
        return app::forward_to_running_instance(data_dir, requests);
    // The sandbox check runs a program; it runs while the app sets itself up.
    shell::gtk::SandboxProbe sandbox_probe;

    // 2. Logging, autostart and window-state plug-ins.
    auto config_dir = or_fatal(platform::config_dir(), "cannot find the configuration folder: ");
    auto xdg_config = or_fatal(platform::roaming_data_dir(), "cannot find the configuration folder: ");
    ShellPlugins plugins(config_dir, xdg_config, platform::executable_path().string());

    // 3. GlobalState with its three entries, 4. the device description.
    AppContext app;
    app.plugins = &plugins;
    auto facts = platform::make_platform_facts();
    app.device_state.add_entries(or_fatal(build_device_description(*facts), ""));

    // 5. The settings text, read once; the store reads the file by itself later.
    std::string settings_text = "{}";
    if (auto text = platform::read_text_file(config_dir / plugins::kSettingsStorePath); text && !text->empty())
        settings_text = std::move(*text);
    app.log(plugins::LogLevel::Info, "app::main", "Lumecta " LUMECTA_VERSION " starting");
    app.tray.start_from_settings(settings_text);
    app.log(plugins::LogLevel::Info, "app::utils::tray",
            "tray menu starts in " + std::string(tray::language_code(app.tray.language())));

    // 6. The shell with the command dispatcher.
    // WebKit opens its remote inspector when these are set; outside automation
    // mode no page may be reachable that way.
    if (!command_line.automation) {
        unsetenv("WEBKIT_INSPECTOR_SERVER");
        unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    if (!gtk_init_check(&argc, &argv))
        fatal("cannot open the display");

    shell::WorkerPool workers(std::max(4u, std::thread::hardware_concurrency()),
                              command_line.automation ? test_worker_drop_delay() : std::chrono::milliseconds{});
    app.workers = &workers;
    cmds::Dispatcher dispatcher(app);
    app::register_plugins(dispatcher, app);

    const auto sandbox_unavailable = sandbox_probe.result();
    app.log(plugins::LogLevel::Info, "app::main",
            sandbox_unavailable ? "web process sandbox off: " + *sandbox_unavailable : "web process sandbox on");
    // Declared before the shell, so that it reports after the shell has gone.
    ReleaseReport release_report{app, nullptr};
    shell::gtk::GtkShell gtk_shell(shell::gtk::GtkShell::Options{
        .automation = command_line.automation,
        .sandbox = !sandbox_unavailable,
        .on_message =
            [&dispatcher](shell::Json message, const std::string& sender, shell::ReplyFn reply) {
                auto request = cmds::Dispatcher::parse_message(message);
                if (!request) {
                    reply(make_error(request.error()));
                    return;
                }
                request->sender = sender;
                dispatcher.handle(std::move(*request), std::move(reply));
            },
        // A window's HTTP client (its connections and caches) goes with it.
        .on_window_destroyed = [&plugins](const std::string& label) { plugins.http.forget(label); },
        .hides_on_close = windows::hides_on_close,
        .on_first_load =
            [&app](const std::string& label) {
                if (label != windows::kMain)
                    return;
                if (auto elapsed = platform::ms_since_process_start())
                    app.log(plugins::LogLevel::Info, "app::main",
                            "main page loaded " + std::to_string(static_cast<long>(*elapsed)) + " ms after start");
            },
        .assets = shell::AssetStore(shell::embedded_view_bundle()),
        .platform = "linux",
        .arch = "x86_64",
        .os_version = facts->kernel_release().value_or(""),
        .session = shell::gtk::is_wayland_display() ? "wayland" : "x11",
    });
    app.shell = &gtk_shell;
    release_report.main_queue = gtk_shell.main_queue();
    plugins.log.set_line_listener([&gtk_shell](int level, const std::string& line) {
        gtk_shell.emit("log://line", shell::Json{{"level", level}, {"message", line}}, std::nullopt);
    });
    shell::gtk::register_gtk_plugins(dispatcher, gtk_shell);
    auto native_dialogs = shell::gtk::make_native_dialogs(gtk_shell);
    app.dialogs = native_dialogs.get();
    capture::CaptureRunner capture_runner(capture::CaptureRunner::program_for(platform::executable_path()));
    app.capture = &capture_runner;
    if (command_line.automation) {
        // End-to-end tests reach the two native picture sources that the tray and the
        // shortcut start; only a WebDriver session, which controls the app anyway, can.
        // They also read where the script engine's references were given up so far.
        dispatcher.register_plugin("automation", [&app, &gtk_shell](const shell::PluginCall& call,
                                                                    shell::ReplyFn reply) {
            if (call.op == "capture")
                capture::start_capture(app);
            else if (call.op == "choose_file")
                capture::choose_file(app);
            else if (call.op == "main_thread_releases")
                return reply(releases_json(shell::main_thread_releases(), gtk_shell.main_queue()->kept()));
            else
                return reply(make_error("unknown operation " + call.op + " of plugin automation"));
            reply(shell::Json(nullptr));
        });
    }

    // Global shortcuts and the tray with its processing animation.
    // In a Wayland session no app sees the keyboard while another has the focus, so the
    // desktop's shortcut portal binds the keys there; X11 sessions grab them directly.
    std::unique_ptr<shell::ShortcutManager> shortcuts;
    if (shell::gtk::is_wayland_session())
        shortcuts = std::make_unique<shell::gtk::PortalShortcutManager>(
            gtk_shell, shell::gtk::PortalShortcutManager::Options{.on_bindings_changed = [&gtk_shell] {
                gtk_shell.emit("shortcuts://bound", shell::Json(nullptr), std::nullopt);
            }});
    else
        shortcuts = std::make_unique<shell::gtk::X11ShortcutManager>(gtk_shell);
    app.shortcuts = shortcuts.get();
    shell::gtk::GtkTray::Pictures tray_pictures{tray::app_icon_ico()};
    for (int frame = 0; frame < tray::kFrameCount; ++frame)
        tray_pictures.push_back(tray::processing_frame_ico(frame));
    shell::gtk::GtkTray tray_icon(gtk_shell, app::tray_entries(app.tray.language()), std::move(tray_pictures),
                                  {.on_activate = [&app, &gtk_shell] { app::on_tray_activate(app, gtk_shell); },
                                   .on_item = [&app, &gtk_shell](const std::string& id) {
                                       app::on_tray_item(app, gtk_shell, id);
                                   },
                                   .on_note = [&app](const std::string& note) {
                                       app.log(plugins::LogLevel::Info, "app::utils::tray", note);
                                   },
                                   // Without a tray the main window is the way in, even
                                   // when the start asked for it hidden.
                                   .on_unreachable = [&app, &gtk_shell] {
                                       app::on_tray_activate(app, gtk_shell);
                                   }});
    app.tray_icon = &tray_icon;
    tray::TrayAnimation tray_animation(app.global_state, [&tray_icon](int frame) { tray_icon.show_icon(frame); });
    app.tray_animation = &tray_animation;
    if (!tray_icon.bus_name().empty())
        app.log(plugins::LogLevel::Info, "app::utils::tray", "tray item on the session bus as " + tray_icon.bus_name());

    // The local recognition server follows the settings from the setup step on.
    local_server::ServerController local_server({
        .config_dir = config_dir,
        .recognise = [](std::string_view tags, std::string_view data_url) {
            return ocr::shared_recognizer().recognise(tags, data_url);
        },
        .on_status = [&gtk_shell](const nlohmann::json& status) {
            gtk_shell.emit("lumecta://local_server", status, std::nullopt);
        },
        .log = [&app](bool warning, const std::string& text) {
            app.log(warning ? plugins::LogLevel::Warn : plugins::LogLevel::Info, "app::utils::local_server", text);
        },
        .server = {},
    });
    app.local_server = &local_server;

    // 7. The setup step, then the event loop until the program quits.
    app::SetupOptions setup;
    // A command line that cannot be parsed still shows the main window; a start
    // that asks for a capture or the quick window shows that instead.
    setup.show_main = command_line.show_main ||
                      !(command_line.parsed && (command_line.hidden || command_line.capture || command_line.show_quick));
    setup.settings_text = settings_text;
    setup.config_dir = config_dir;
    setup.facts = facts.get();
    if (auto status = app::run_setup(app, gtk_shell, setup); !status)
        fatal(status.error());

    // Later starts reach this copy through the channel beside the lock file.
    auto instance_listener = app::listen_for_later_starts(data_dir, [&app, &gtk_shell](const std::string& request) {
        gtk_shell.post([&app, &gtk_shell, request] { app::run_instance_request(app, gtk_shell, request); });
    });
    if (!instance_listener)
        app.log(plugins::LogLevel::Warn, "app::main", instance_listener.error());
    for (const auto& request : requests)
        gtk_shell.post([&app, &gtk_shell, request] { app::run_instance_request(app, gtk_shell, request); });

    int code = gtk_shell.run();
    if (instance_listener)
        instance_listener->reset();
    // The local server stops taking requests; recognitions already running finish.
    local_server.shutdown();
    // The loop has ended: commands still waiting for the main thread (a shortcut
    // registration) must give up, and no animation may touch the tray any more,
    // before the queued commands are finished while everything they use still
    // exists.
    shortcuts->close();
    tray_animation.stop();
    // An update check or download in progress gives up, so the workers below are
    // not held by a server that never answers.
    plugins.updater.cancel();
    workers.shutdown();
    // Requests still waiting on the network are cancelled, so a peer that never
    // answers cannot hold the exit; their replies go to the shell, which still exists.
    plugins.http.shutdown();
    app.shortcuts = nullptr;
    app.tray_animation = nullptr;
    app.tray_icon = nullptr;
    capture_runner.shutdown();
    app.capture = nullptr;
    app.dialogs = nullptr;
    plugins.log.set_line_listener({});
    app.local_server = nullptr;
    app.shell = nullptr;
    if (plugins.updater.restart_requested()) {
        // The single-instance lock is closed on exec, so the new run takes it again.
        auto restarted = platform::replace_process(plugins.updater.config().executable, launch_arguments);
        std::cerr << restarted.error() << std::endl;
    }
    return code;
}
