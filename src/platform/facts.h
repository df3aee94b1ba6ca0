#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumecta::platform {

// How the search for the first network adapter's hardware address ended. The
// device description reports the two failures differently, so they are kept apart.
enum class HardwareAddressOutcome {
    Found,
    // Adapters could be listed, but none (other than loopback) has an address.
    NoAdapterAddress,
    // The adapters could not be listed at all.
    LookupFailed,
};

struct HardwareAddress {
    HardwareAddressOutcome outcome = HardwareAddressOutcome::LookupFailed;
    // Meaningful only when outcome is Found.
    std::array<std::uint8_t, 6> bytes{};
};

// The machine and system facts the device description and the application id
// are made from. Everything the operating system is asked lives behind this
// interface, so tests can describe machines without adapters, without a machine
// id or without an os-release file.
//
// On Linux the operating-system texts are the os-release PRETTY_NAME and
// VERSION_ID and the kernel release; on Windows they are the product name, the
// major version and the build number, with the Windows 11 rules already applied.
class PlatformFacts {
public:
    virtual ~PlatformFacts() = default;

    // "linux" or "windows".
    virtual std::string os_type() const = 0;
    // The product's display name; nullopt when it cannot be read.
    virtual std::optional<std::string> os_pretty_name() const = 0;
    // The version identifier whose leading number is the major version.
    virtual std::optional<std::string> os_version_id() const = 0;
    // The kernel release on Linux, the build number on Windows.
    virtual std::optional<std::string> kernel_release() const = 0;
    // The processor's vendor identification text ("GenuineIntel"); empty when unknown.
    virtual std::string cpu_vendor_id() const = 0;
    // The processor's brand text; empty when unknown.
    virtual std::string cpu_brand() const = 0;
    virtual std::optional<unsigned> physical_core_count() const = 0;
    // The first non-loopback adapter that has a hardware address.
    virtual HardwareAddress first_hardware_address() const = 0;
    // The machine identifier as stored by the system; nullopt when unreadable or empty.
    virtual std::optional<std::string> machine_id() const = 0;
    // Fills `out` from the system's cryptographic random source.
    virtual Status random_bytes(std::span<std::uint8_t> out) = 0;
};

// The facts of the machine this process runs on.
std::unique_ptr<PlatformFacts> make_platform_facts();

// Reads the text of an os-release file: KEY=VALUE lines, values optionally in
// single or double quotes with backslash escapes, comments and blank lines ignored.
std::map<std::string, std::string> parse_os_release(std::string_view text);

// Counts distinct (physical id, core id) pairs of a /proc/cpuinfo text; falls back
// to "cpu cores" times the number of packages; nullopt when the text says neither.
std::optional<unsigned> count_physical_cores(std::string_view cpuinfo);

}  // namespace lumecta::platform
