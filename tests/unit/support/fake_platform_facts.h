/*
 * A PlatformFacts whose every answer is a public field, preset to a complete description of one
 * Linux machine. A test can clear or change any single fact and leave the rest in place. Each
 * getter only returns its field; random_bytes is the one method with behaviour of its own.
 */
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "platform/facts.h"

namespace lumecta::test {

// A machine described field by field, so tests can take away any single fact.
class FakePlatformFacts : public platform::PlatformFacts {
public:
    std::string type = "linux";
    std::optional<std::string> pretty_name = "Debian GNU/Linux 12 (bookworm)";
    std::optional<std::string> version_id = "12";
    std::optional<std::string> kernel = "6.1.0-18-amd64";
    std::string vendor = "GenuineIntel";
    std::string brand = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
    // Being optional, setting it to nullopt models a machine whose core count cannot be read.
    std::optional<unsigned> cores = 6;
    platform::HardwareAddress address{platform::HardwareAddressOutcome::Found,
                                      {0x52, 0x54, 0x00, 0xAB, 0xCD, 0xEF}};
    std::optional<std::string> machine = "0123456789ABCDEF0123456789abcdef";
    // Random bytes are a counting sequence unless randomness is switched off.
    bool random_fails = false;
    std::uint8_t next_random = 0x10;

    std::string os_type() const override { return type; }
    std::optional<std::string> os_pretty_name() const override { return pretty_name; }
    std::optional<std::string> os_version_id() const override { return version_id; }
    std::optional<std::string> kernel_release() const override { return kernel; }
    std::string cpu_vendor_id() const override { return vendor; }
    std::string cpu_brand() const override { return brand; }
    std::optional<unsigned> physical_core_count() const override { return cores; }
    platform::HardwareAddress first_hardware_address() const override { return address; }
    std::optional<std::string> machine_id() const override { return machine; }
    // When random_fails is set, the method returns an error and leaves out untouched. Otherwise it
    // writes consecutive values from next_random and keeps counting across calls: two 2-byte calls
    // give 0x10 0x11, then 0x12 0x13. The uint8_t counter wraps from 0xFF to 0x00.
    Status random_bytes(std::span<std::uint8_t> out) override {
        if (random_fails)
            return make_error("no randomness here");
        for (auto& byte : out)
            byte = next_random++;
        return ok_status();
    }
};

}  // namespace lumecta::test
