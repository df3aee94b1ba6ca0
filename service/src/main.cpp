// lumecta-service: the own service of Lumecta.
//   lumecta-service --config FILE serve
//   lumecta-service --config FILE user add NAME      (password on standard input)
//   lumecta-service --config FILE user list
//   lumecta-service --config FILE user remove NAME
//   lumecta-service --help | --version
#include <iostream>
#include <string>
#include <vector>

#include "api.h"
#include "config.h"
#include "log_line.h"
#include "server.h"
#include "serve_until_signal.h"
#include "startup_checks.h"
#include "store.h"

using namespace lumecta::service;

namespace {

// Printed to standard output with exit 0 for --help, and to standard error with exit 2 for any
// command line that does not fit.
constexpr const char* kUsage =
    "usage: lumecta-service --config FILE serve\n"
    "       lumecta-service --config FILE user add NAME   (password on standard input)\n"
    "       lumecta-service --config FILE user list\n"
    "       lumecta-service --config FILE user remove NAME\n"
    "       lumecta-service --help | --version\n";

// Returns 1 when the listener cannot be bound, and 0 once serve_until_signal returns.
int serve(const ServiceConfig& config, Store& store) {
    // Signals are taken by one thread that stops the server, so the workers never see them.
    const sigset_t signals = lumecta::service::block_stop_signals();

    Api api(config, store, system_clock_seconds, log_line);
    HttpServer server(api, log_line);
    auto port = server.bind(config.listen);
    if (!port) {
        log_line(port.error());
        return 1;
    }
    // The port logged is the one bind returned, which can differ from the configured one.
    log_line("lumecta-service listening on " + config.listen.address + ":" + std::to_string(port.value()));
    lumecta::service::serve_until_signal(server, signals, log_line);
    return 0;
}

// Bad input exits with 2, a failure to hash or store exits with 1. The length limit counts bytes.
int user_add(const ServiceConfig& config, Store& store, const std::string& name) {
    if (name.empty() || name.size() > 128) {
        std::cerr << "the user name must have 1 to 128 characters\n";
        return 2;
    }
    std::string password;
    // Only the first line is read. A trailing carriage return is dropped, so "secret\r\n" is
    // stored as "secret"; an empty standard input leaves the password empty, and it is refused.
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty() || password.size() > 1024) {
        std::cerr << "give the password (1 to 1024 bytes) on standard input\n";
        return 2;
    }
    auto hash = hash_password(password, config.password_ops_limit, config.password_mem_limit_bytes);
    if (!hash) {
        std::cerr << hash.error() << "\n";
        return 1;
    }
    // The user name also serves as the first nickname.
    auto added = store.add_user(name, name, hash.value(), system_clock_seconds());
    if (!added) {
        std::cerr << added.error() << "\n";
        return 1;
    }
    std::cerr << "added user " << name << "\n";
    return 0;
}

// Writes id, user name and nickname, tab-separated, one user per line on standard output; errors
// go to standard error.
int user_list(Store& store) {
    auto users = store.list_users();
    if (!users) {
        std::cerr << users.error() << "\n";
        return 1;
    }
    for (const auto& user : users.value()) std::cout << user.id << "\t" << user.username << "\t" << user.nickname << "\n";
    return 0;
}

// A false value means no user had the name, which also exits with 1.
int user_remove(Store& store, const std::string& name) {
    auto removed = store.remove_user(name);
    if (!removed) {
        std::cerr << removed.error() << "\n";
        return 1;
    }
    if (!removed.value()) {
        std::cerr << "no user named " << name << "\n";
        return 1;
    }
    std::cerr << "removed user " << name << "\n";
    return 0;
}

}  // namespace

// Exit codes: 0 on success, 2 for usage or configuration errors, 1 when a check, the database or
// the command fails. --help and --version are recognised only as the sole argument.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "lumecta-service " LUMECTA_VERSION "\n";
        return 0;
    }
    // args[1] is the configuration file; the command starts at args[2].
    if (args.size() < 3 || args[0] != "--config") {
        std::cerr << kUsage;
        return 2;
    }
    std::vector<std::string> command(args.begin() + 2, args.end());
    // Only these exact shapes are accepted: "user add" without a name has two words and is refused
    // here, before the configuration is read.
    bool known = (command.size() == 1 && command[0] == "serve") ||
                 (command.size() == 2 && command[0] == "user" && command[1] == "list") ||
                 (command.size() == 3 && command[0] == "user" && (command[1] == "add" || command[1] == "remove"));
    if (!known) {
        std::cerr << kUsage;
        return 2;
    }
    auto config = load_service_config(args[1]);
    if (!config) {
        std::cerr << config.error() << "\n";
        return 2;
    }
    // Everything that can be checked is checked before the database is opened, so a
    // start that fails here leaves the state folder as it was.
    auto ready = [&]() -> Status {
        // A PostgreSQL address names no file here: only an SQLite file's folder is checked.
        if (!Store::is_postgresql_address(config->database)) {
            if (auto owner = become_database_owner(config->database); !owner) return owner;
            if (auto location = check_database_location(config->database); !location) return location;
        }
        // Certificate files matter only to a running server, so the user commands skip that check.
        return command[0] == "serve" ? check_tls_files(config->listen) : ok_status();
    }();
    if (!ready) {
        std::cerr << ready.error() << "\n";
        return 1;
    }
    auto store = Store::open(config->database, config->database_pool);
    if (!store) {
        std::cerr << store.error() << "\n";
        return 1;
    }
    // The dispatch relies on the check above: command[1] is read only when command[0] is "user",
    // and the only case left is remove, which has a name.
    if (command[0] == "serve") return serve(config.value(), *store.value());
    if (command[1] == "list") return user_list(*store.value());
    if (command[1] == "add") return user_add(config.value(), *store.value(), command[2]);
    return user_remove(*store.value(), command[2]);
}
