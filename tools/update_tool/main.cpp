// Development tool of the local update server: makes a signing key pair and signs
// update packages in minisign's signature format.
//
//   lumecta-update-tool keygen <secret-key-file>
//       writes the secret key file (owner-only) and prints the public key
//   lumecta-update-tool sign <secret-key-file> <package> --version <v> --platform <p> [--file <name>]
//       prints the package's signature; its trusted comment vouches for the version,
//       the platform and the file name (by default the package's own), which the
//       app's updater compares with the manifest entry
//   lumecta-update-tool sign <secret-key-file> <package> --comment <text>
//       signs with exactly this trusted comment instead, for tests of the updater's
//       refusals
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/plugins/updater/package_comment.h"
#include "signer.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int keygen(const std::string& path) {
    auto pair = lumecta::update_tool::make_key_pair();
    {
        std::ofstream out(path, std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }
    ::chmod(path.c_str(), 0600);
    std::ofstream(path, std::ios::trunc) << pair.secret_file;
    std::cout << pair.public_key << std::endl;
    return 0;
}

struct SignOptions {
    std::optional<std::string> version;
    std::optional<std::string> platform;
    std::optional<std::string> file;
    std::optional<std::string> comment;
};

// Reads "--name value" pairs; answers nothing when one is unknown, repeated or
// without a value, or when neither a comment nor a version and a platform are given.
std::optional<SignOptions> read_sign_options(const std::vector<std::string>& args) {
    SignOptions options;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return std::nullopt;
        std::optional<std::string>* slot = args[i] == "--version"    ? &options.version
                                           : args[i] == "--platform" ? &options.platform
                                           : args[i] == "--file"     ? &options.file
                                           : args[i] == "--comment"  ? &options.comment
                                                                     : nullptr;
        if (!slot || *slot)
            return std::nullopt;
        *slot = args[i + 1];
    }
    bool described = options.version && options.platform;
    bool by_comment = options.comment && !options.version && !options.platform && !options.file;
    if (described == by_comment)
        return std::nullopt;
    return options;
}

int sign(const std::string& key_path, const std::string& package, const SignOptions& options) {
    std::string comment;
    if (options.comment) {
        comment = *options.comment;
    } else {
        lumecta::plugins::updater::PackageFacts facts{
            *options.version, *options.platform,
            options.file.value_or(package.substr(package.find_last_of('/') + 1))};
        auto made = lumecta::plugins::updater::package_comment(facts, std::time(nullptr));
        if (!made)
            throw std::runtime_error(made.error());
        comment = *made;
    }
    std::cout << lumecta::update_tool::sign(read_file(key_path), read_file(package), comment) << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "keygen")
            return keygen(args[1]);
        if (args.size() >= 3 && args[0] == "sign")
            if (auto options = read_sign_options({args.begin() + 3, args.end()}))
                return sign(args[1], args[2], *options);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: lumecta-update-tool keygen <secret-key-file>\n"
                 "       lumecta-update-tool sign <secret-key-file> <package> --version <v> --platform <p> [--file <name>]\n"
                 "       lumecta-update-tool sign <secret-key-file> <package> --comment <text>\n";
    return 2;
}
