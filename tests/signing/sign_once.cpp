// Signs the JSON text on standard input with the real make_signature (real
// clock, system random source, built-in secret) and prints the result, so that
// an independent checker can verify it.
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "cmds/signing.h"

int main() {
    std::string input;
    char buffer[4096];
    while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0)
        input.append(buffer, static_cast<std::size_t>(std::cin.gcount()));

    const std::map<std::string, std::string> device = {
        {"hw_model", "Check Machine"}, {"os_name", "Debian GNU/Linux 12 (bookworm)"},
        {"os_type", "linux"}, {"os_arch", "x86_64"}, {"os_version", "12 (6.1.0-18-amd64)"},
        {"kernel_version", "6.1.0-18-amd64"}, {"cpu_id", "BFEBFBFF000906EA"},
        {"cpu_name", "Total CPU"}, {"cpu_brand", "Intel(R) Xeon(R) CPU @ 2.20GHz"},
        {"cpu_cores", "2"}, {"mac_address", "02:42:ac:11:00:02"},
        {"device_id", "0123456789abcdef0123456789abcdef"},
        {"app_id", "9a1f7c3e-1b2d-11ef-8000-0242ac110002"}, {"app_version", "0.3.1"}};

    auto result = lumecta::cmds::make_signature(input, device);
    if (!result) {
        std::cerr << result.error() << '\n';
        return 1;
    }
    std::cout << *result << '\n';
    return 0;
}
