// Platform facts of a Windows machine: registry values, CPUID, the adapter list
// and the system's random source. Built only for Windows.
#include "platform/facts.h"

// winsock2.h must come before windows.h for the adapter list declarations.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <intrin.h>

#include <cstring>
#include <vector>

// The Windows build links bcrypt and iphlpapi; MSVC can be told so here.
#ifdef _MSC_VER
#pragma comment(lib, "bcrypt.lib")
#pragma comment(lib, "iphlpapi.lib")
#endif

namespace lumecta::platform {
namespace {

constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const wchar_t* kCryptographyKey = L"SOFTWARE\\Microsoft\\Cryptography";
// Builds from this number on are Windows 11, although the registry still says 10.
constexpr unsigned long kFirstWindows11Build = 22000;

// Converts in two passes: the first call, given no buffer, returns the byte count, and the second
// fills a string of that size. Empty input returns before any call.
std::string to_utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// Reads a string value of the local-machine hive from its 64-bit view, which is
// where these values live even for a 32-bit process.
std::optional<std::string> registry_string(const wchar_t* key, const wchar_t* name) {
    // The first call passes no buffer and only learns the value's size in bytes.
    DWORD bytes = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // One extra character leaves room for a terminator, and wcsnlen below trims at the first
    // terminator. A value that grows between the two calls makes the second call fail, which
    // yields nothing.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, flags, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    return to_utf8(value);
}

std::optional<unsigned long> registry_dword(const wchar_t* key, const wchar_t* name) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    // RRF_RT_REG_DWORD restricts the read to DWORD values, so a value of another type yields
    // nothing.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value,
                     &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::optional<unsigned long> build_number() {
    auto text = registry_string(kCurrentVersionKey, L"CurrentBuildNumber");
    if (!text || text->empty())
        return std::nullopt;
    // stoul throws on text without leading digits or out of range, and that becomes no build
    // number. Trailing non-digits are ignored, so "22631x" gives 22631.
    try {
        return std::stoul(*text);
    } catch (...) {
        return std::nullopt;
    }
}

class WindowsFacts final : public PlatformFacts {
public:
    std::string os_type() const override { return "windows"; }

    // The registry keeps calling Windows 11 "Windows 10"; the build number tells.
    std::optional<std::string> os_pretty_name() const override {
        auto name = registry_string(kCurrentVersionKey, L"ProductName");
        if (!name)
            return std::nullopt;
        const auto build = build_number();
        const std::string old_prefix = "Windows 10 ";
        // rfind at position 0 tests for the prefix. "Windows 10 Pro" on build 22631 becomes
        // "Windows 11 Pro", while a name that is just "Windows 10" is left as it is.
        if (build && *build >= kFirstWindows11Build && name->rfind(old_prefix, 0) == 0)
            name->replace(0, old_prefix.size(), "Windows 11 ");
        return name;
    }

    std::optional<std::string> os_version_id() const override {
        // The build number is checked first for the same reason as in os_pretty_name; the major
        // version is used only below build 22000 or when there is no build number.
        if (const auto build = build_number(); build && *build >= kFirstWindows11Build)
            return std::string("11");
        if (auto major = registry_dword(kCurrentVersionKey, L"CurrentMajorVersionNumber"))
            return std::to_string(*major);
        return std::nullopt;
    }

    std::optional<std::string> kernel_release() const override {
        // Reports the build number text, unparsed, as the kernel release.
        return registry_string(kCurrentVersionKey, L"CurrentBuildNumber");
    }

    std::string cpu_vendor_id() const override {
        int registers[4] = {};
        // CPUID leaf 0 returns the 12-character vendor string in EBX, EDX and ECX, in that order,
        // which is why registers 1, 3 and 2 are copied. The thirteenth byte stays zero as the
        // terminator.
        __cpuid(registers, 0);
        char vendor[13] = {};
        std::memcpy(vendor, &registers[1], 4);
        std::memcpy(vendor + 4, &registers[3], 4);
        std::memcpy(vendor + 8, &registers[2], 4);
        return vendor;
    }

    std::string cpu_brand() const override {
        int registers[4] = {};
        // Leaf 0x80000000 reports the highest extended leaf. The brand string needs leaves up to
        // 0x80000004, so a CPU without them gives an empty brand.
        __cpuid(registers, 0x80000000);
        if (static_cast<unsigned>(registers[0]) < 0x80000004)
            return {};
        char brand[49] = {};
        // Each of the three leaves supplies 16 bytes, 48 in all, and the 49th byte ends the
        // string.
        for (int leaf = 0; leaf < 3; ++leaf) {
            __cpuid(registers, 0x80000002 + leaf);
            std::memcpy(brand + leaf * 16, registers, 16);
        }
        std::string text(brand);
        // Leading and trailing spaces are trimmed; an all-blank brand gives an empty string.
        const auto first = text.find_first_not_of(' ');
        const auto last = text.find_last_not_of(' ');
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }

    std::optional<unsigned> physical_core_count() const override {
        DWORD bytes = 0;
        // The first call, with no buffer, is expected to fail with ERROR_INSUFFICIENT_BUFFER and
        // set the size needed; any other result means no count.
        GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &bytes);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0)
            return std::nullopt;
        std::vector<unsigned char> buffer(bytes);
        auto* info = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
        if (!GetLogicalProcessorInformationEx(RelationProcessorCore, info, &bytes))
            return std::nullopt;
        unsigned cores = 0;
        // Entries vary in size, so the walk advances by each entry's Size, and each processor-core
        // entry counts as one physical core.
        for (DWORD offset = 0; offset < bytes;) {
            auto* entry = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
            if (entry->Relationship == RelationProcessorCore)
                ++cores;
            offset += entry->Size;
        }
        return cores > 0 ? std::optional<unsigned>(cores) : std::nullopt;
    }

    HardwareAddress first_hardware_address() const override {
        ULONG bytes = 16 * 1024;
        std::vector<unsigned char> buffer;
        ULONG result = ERROR_BUFFER_OVERFLOW;
        // On ERROR_BUFFER_OVERFLOW the call sets bytes to the size it needs, and the next attempt
        // resizes to that. Three attempts allow for the list growing between calls.
        for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
            buffer.resize(bytes);
            result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                          reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &bytes);
        }
        HardwareAddress address;
        if (result == ERROR_NO_DATA) {
            address.outcome = HardwareAddressOutcome::NoAdapterAddress;
            return address;
        }
        if (result != NO_ERROR)
            return address;
        address.outcome = HardwareAddressOutcome::NoAdapterAddress;
        for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
             adapter = adapter->Next) {
            // Loopback adapters and addresses that are not six bytes long are skipped; the first
            // remaining adapter in the list's order is taken.
            if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter->PhysicalAddressLength != 6)
                continue;
            std::memcpy(address.bytes.data(), adapter->PhysicalAddress, 6);
            address.outcome = HardwareAddressOutcome::Found;
            break;
        }
        return address;
    }

    std::optional<std::string> machine_id() const override {
        auto id = registry_string(kCryptographyKey, L"MachineGuid");
        // A missing, empty or blank value gives no machine id.
        if (!id || id->find_first_not_of(" \t\r\n") == std::string::npos)
            return std::nullopt;
        return id;
    }

    Status random_bytes(std::span<std::uint8_t> out) override {
        // An empty span succeeds without calling the system.
        if (out.empty())
            return ok_status();
        const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status != 0)
            return make_error("the system random source failed (status " + std::to_string(status) + ")");
        return ok_status();
    }
};

}  // namespace

// Returns a new WindowsFacts behind the PlatformFacts interface.
std::unique_ptr<PlatformFacts> make_platform_facts() { return std::make_unique<WindowsFacts>(); }

}  // namespace lumecta::platform
