// Development tool of the local update server: makes a signing key pair and signs
// update packages in minisign's signature format.
//
//   lumecta-update-tool keygen <secret-key-file>   writes the secret key file (owner-only)
//                                                  and prints the public key
//   lumecta-update-tool sign <secret-key-file> <package> [trusted comment]
//                                                  prints the package's signature
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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

int sign(const std::string& key_path, const std::string& package, std::string comment) {
    if (comment.empty())
        comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" +
                  package.substr(package.find_last_of('/') + 1) + "\thashed";
    std::cout << lumecta::update_tool::sign(read_file(key_path), read_file(package), comment) << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "keygen")
            return keygen(args[1]);
        if ((args.size() == 3 || args.size() == 4) && args[0] == "sign")
            return sign(args[1], args[2], args.size() == 4 ? args[3] : "");
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: lumecta-update-tool keygen <secret-key-file>\n"
                 "       lumecta-update-tool sign <secret-key-file> <package> [trusted comment]\n";
    return 2;
}
