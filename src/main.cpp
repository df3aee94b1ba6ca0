// Start-up and lifecycle of the Lumecta process.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>
#include <gtk/gtk.h>
#include <sys/utsname.h>

#include "cmds/dispatcher.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "shell/gtk/gtk_plugins.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/plugins/window/window_plugin.h"
#include "shell/view_bundle.h"
#include "shell/worker_pool.h"
#include "utils/app/context.h"
#include "utils/app/setup.h"
#include "utils/files/files.h"
#include "utils/window/windows.h"

namespace {

[[noreturn]] void fatal(const std::string& message) {
    std::cerr << message << std::endl;
    std::exit(1);
}

struct CommandLine {
    bool parsed = false;
    bool hidden = false;
    bool automation = false;
};

// The declared flags: --hidden (started by the autostart entry) and --automation
// (started by WebKit's WebDriver). Anything else is a parse failure.
CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    CLI::App parser{"Lumecta"};
    parser.add_flag("--hidden", line.hidden, "start without showing the main window");
    parser.add_flag("--automation", line.automation, "allow WebKit automation (WebDriver)");
    try {
        parser.parse(argc, argv);
        line.parsed = true;
    } catch (const CLI::ParseError&) {
        line = CommandLine{};
    }
    return line;
}

std::string kernel_release() {
    utsname names{};
    return uname(&names) == 0 ? names.release : "";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumecta;

    // A second copy ends here, silently and successfully; the first is not told.
    auto data_dir = platform::local_data_dir();
    if (!data_dir)
        fatal("cannot find the local application-data folder: " + data_dir.error());
    platform::FileLock instance_lock;
    auto lock = files::take_instance_lock(*data_dir, instance_lock);
    if (!lock)
        fatal(lock.error());
    if (*lock == platform::LockOutcome::HeldElsewhere)
        return 0;

    AppContext app;

    std::string settings_text = "{}";
    if (auto path = files::config_file_path("settings.json"))
        if (auto text = files::read_text_file(*path); text && !text->empty())
            settings_text = std::move(*text);

    CommandLine command_line = parse_command_line(argc, argv);
    // WebKit opens its remote inspector when these are set; outside automation
    // mode no page may be reachable that way.
    if (!command_line.automation) {
        unsetenv("WEBKIT_INSPECTOR_SERVER");
        unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    if (!gtk_init_check(&argc, &argv))
        fatal("cannot open the display");

    shell::WorkerPool workers(std::max(4u, std::thread::hardware_concurrency()));
    app.workers = &workers;
    cmds::Dispatcher dispatcher(app);
    dispatcher.register_plugin("window", plugins::window_plugin);

    shell::gtk::GtkShell::Options options{
        .automation = command_line.automation,
        .on_message =
            [&dispatcher](shell::Json message, shell::ReplyFn reply) {
                auto request = cmds::Dispatcher::parse_message(message);
                if (!request) {
                    reply(make_error(request.error()));
                    return;
                }
                dispatcher.handle(std::move(*request), std::move(reply));
            },
        .hides_on_close = windows::hides_on_close,
        .assets = shell::AssetStore(shell::embedded_view_bundle()),
        .platform = "linux",
        .arch = "x86_64",
        .os_version = kernel_release(),
    };
    shell::gtk::GtkShell gtk_shell(std::move(options));
    app.shell = &gtk_shell;
    shell::gtk::register_gtk_plugins(dispatcher, gtk_shell);

    app::SetupOptions setup;
    // A command line that cannot be parsed still shows the main window.
    setup.show_main = !(command_line.parsed && command_line.hidden);
    setup.settings_text = settings_text;
    if (auto status = app::run_setup(app, gtk_shell, setup); !status)
        fatal(status.error());

    int code = gtk_shell.run();
    app.shell = nullptr;
    return code;
}
