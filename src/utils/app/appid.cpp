#include "utils/app/appid.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/atomic_file.h"
#include "states/device_state.h"
#include "utils/files/files.h"

namespace lumecta::app {
namespace {

// 100-nanosecond intervals between the Gregorian reform (1582-10-15), where
// UUID time starts, and the Unix epoch.
constexpr std::uint64_t kGregorianToUnix = 0x01B21DD213814000ULL;

// The clock sequence counter shared by every UUID of this process. It starts at
// a random value on first use; a failure to get randomness leaves it at zero,
// which the time and the node still keep apart.
std::atomic<std::uint16_t> g_clock_sequence{0};
std::once_flag g_clock_sequence_seeded;

std::uint16_t next_clock_sequence(platform::PlatformFacts& facts) {
    std::call_once(g_clock_sequence_seeded, [&facts] {
        std::array<std::uint8_t, 2> seed{};
        if (facts.random_bytes(seed))
            g_clock_sequence.store(static_cast<std::uint16_t>(seed[0] << 8 | seed[1]));
    });
    return g_clock_sequence.fetch_add(1);
}

std::uint64_t uuid_timestamp() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
    return kGregorianToUnix + static_cast<std::uint64_t>(ticks);
}

}  // namespace

Result<std::string> make_uuid_v1(platform::PlatformFacts& facts) {
    std::array<std::uint8_t, 6> node{};
    const auto address = facts.first_hardware_address();
    if (address.outcome == platform::HardwareAddressOutcome::Found) {
        node = address.bytes;
    } else {
        if (auto status = facts.random_bytes(node); !status)
            return make_error("cannot get random bytes for the UUID node: " + status.error());
        node[0] |= 0x01;
    }

    const std::uint64_t time = uuid_timestamp();
    const auto time_low = static_cast<std::uint32_t>(time & 0xffffffffULL);
    const auto time_mid = static_cast<std::uint16_t>((time >> 32) & 0xffff);
    const auto time_hi_version = static_cast<std::uint16_t>(((time >> 48) & 0x0fff) | 0x1000);
    const std::uint16_t sequence = next_clock_sequence(facts) & 0x3fff;
    // The two top bits 10 mark the RFC 4122 variant.
    const auto clock_seq_hi = static_cast<unsigned>((sequence >> 8) | 0x80);
    const auto clock_seq_low = static_cast<unsigned>(sequence & 0xff);

    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned>(time_low), static_cast<unsigned>(time_mid),
                  static_cast<unsigned>(time_hi_version), clock_seq_hi, clock_seq_low,
                  static_cast<unsigned>(node[0]), static_cast<unsigned>(node[1]),
                  static_cast<unsigned>(node[2]), static_cast<unsigned>(node[3]),
                  static_cast<unsigned>(node[4]), static_cast<unsigned>(node[5]));
    return std::string(text, 36);
}

Result<std::string> obtain_app_id(const std::filesystem::path& config_dir, platform::PlatformFacts& facts) {
    const auto path = config_dir / kAppIdFileName;
    // A folder or device under that name reads as empty on some systems; only a
    // regular file counts as a stored id.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
        if (auto existing = platform::read_text_file(path))
            return DeviceState::trim(*existing);
    }

    auto id = make_uuid_v1(facts);
    if (!id)
        return make_error(kAppIdFailure);
    // Written atomically: a kill during the first start must not leave a torn id
    // that every later start would then use unchanged.
    if (!platform::write_file_atomically(path, *id))
        return make_error(kAppIdFailure);
    return id;
}

}  // namespace lumecta::app
