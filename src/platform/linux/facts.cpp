/*
 * Answers questions about the machine on Linux: the OS name and version from os-release, the
 * kernel release from uname, the CPU vendor and brand from CPUID on x86, the core count from
 * /proc/cpuinfo, the first real hardware address, and the machine id. Each query reads its source
 * afresh on every call and reports absence as an empty or missing value rather than as an error.
 * make_platform_facts returns this implementation behind PlatformFacts.
 */
#include "platform/facts.h"
#include "platform/secure_random.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <ifaddrs.h>
#include <unistd.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/os_error.h"

namespace lumecta::platform {
namespace {

// Files under /proc report no size, so the text is read until end of file.
std::optional<std::string> read_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Strips spaces, tabs and line ends from both ends; text made only of those characters becomes
// empty.
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

class LinuxFacts final : public PlatformFacts {
public:
    std::string os_type() const override { return "linux"; }

    std::optional<std::string> os_pretty_name() const override { return os_release_value("PRETTY_NAME"); }

    std::optional<std::string> os_version_id() const override { return os_release_value("VERSION_ID"); }

    std::optional<std::string> kernel_release() const override {
        utsname names{};
        // An empty release string counts as no answer.
        if (uname(&names) != 0 || names.release[0] == '\0')
            return std::nullopt;
        return std::string(names.release);
    }

    std::string cpu_vendor_id() const override {
#if defined(__x86_64__) || defined(__i386__)
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // __get_cpuid returns false when CPUID leaf 0 is unavailable, which gives an empty vendor.
        if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx))
            return {};
        // The vendor text is spread over EBX, EDX, ECX in that order.
        char vendor[13] = {};
        std::memcpy(vendor, &ebx, 4);
        std::memcpy(vendor + 4, &edx, 4);
        std::memcpy(vendor + 8, &ecx, 4);
        // The 13th byte stays zero and ends the 12-character text.
        return vendor;
#else
        return {};
#endif
    }

    std::string cpu_brand() const override {
#if defined(__x86_64__) || defined(__i386__)
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // Needs the extended leaves up to 0x80000004, because the brand text spans three leaves of
        // 16 bytes each.
        if (__get_cpuid_max(0x80000000, nullptr) < 0x80000004)
            return {};
        // Holds 48 bytes plus a closing zero; trimmed removes any spaces around the brand.
        char brand[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __get_cpuid(0x80000002 + leaf, &eax, &ebx, &ecx, &edx);
            std::memcpy(brand + leaf * 16, &eax, 4);
            std::memcpy(brand + leaf * 16 + 4, &ebx, 4);
            std::memcpy(brand + leaf * 16 + 8, &ecx, 4);
            std::memcpy(brand + leaf * 16 + 12, &edx, 4);
        }
        return trimmed(brand);
#else
        return {};
#endif
    }

    std::optional<unsigned> physical_core_count() const override {
        auto text = read_file("/proc/cpuinfo");
        if (!text)
            return std::nullopt;
        return count_physical_cores(*text);
    }

    HardwareAddress first_hardware_address() const override {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return {};
        HardwareAddress result;
        // Starts as NoAdapterAddress and changes only when an entry passes every check below. A
        // getifaddrs failure instead returns a default-built HardwareAddress.
        result.outcome = HardwareAddressOutcome::NoAdapterAddress;
        // getifaddrs lists link-layer entries in interface index order, which is
        // the order the system brought the adapters up: the first one wins.
        for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            // Skips entries that are not link-layer, loopback adapters, addresses that are not six
            // bytes long, and the all-zero address.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET)
                continue;
            if (entry->ifa_flags & IFF_LOOPBACK)
                continue;
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            if (link->sll_halen != 6)
                continue;
            if (std::all_of(link->sll_addr, link->sll_addr + 6, [](unsigned char b) { return b == 0; }))
                continue;
            std::copy(link->sll_addr, link->sll_addr + 6, result.bytes.begin());
            result.outcome = HardwareAddressOutcome::Found;
            break;
        }
        freeifaddrs(list);
        return result;
    }

    std::optional<std::string> machine_id() const override {
        // The second path is tried only when the first one is missing, unreadable or blank.
        for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            if (auto text = read_file(path)) {
                auto id = trimmed(std::move(*text));
                if (!id.empty())
                    return id;
            }
        }
        return std::nullopt;
    }

    Status random_bytes(std::span<std::uint8_t> out) override { return fill_secure_random(out); }

private:
    // os-release lives in /etc, with /usr/lib as the vendor's fallback location.
    static std::optional<std::string> os_release_value(const char* key) {
        for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
            auto text = read_file(path);
            if (!text)
                continue;
            auto values = parse_os_release(*text);
            auto it = values.find(key);
            // The first readable file decides: a missing or blank key there returns nothing, and
            // the second file is not tried.
            if (it == values.end() || trimmed(it->second).empty())
                return std::nullopt;
            return it->second;
        }
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<PlatformFacts> make_platform_facts() { return std::make_unique<LinuxFacts>(); }

}  // namespace lumecta::platform
