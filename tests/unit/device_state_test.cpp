/*
 * Tests building the twelve-key device description from a FakePlatformFacts, whose default values
 * produce the map in the first test. The other description tests change one or a few fake facts to
 * reach a fallback or the single error case. The DeviceState tests then build a state from the
 * description, add app entries with add_entries, and check through snapshot and read that stored
 * values are trimmed, including under concurrent writers and readers.
 */
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "states/device_state.h"
#include "support/fake_platform_facts.h"

namespace lumecta {
namespace {

using platform::HardwareAddressOutcome;
using test::FakePlatformFacts;

// The description alone has these twelve keys; app_id and app_version arrive later through
// add_entries.
const std::set<std::string> kDescriptionKeys{"hw_model",   "os_name",        "os_type",  "os_arch",
                                             "os_version", "kernel_version", "cpu_id",   "cpu_name",
                                             "cpu_brand",  "cpu_cores",      "mac_address", "device_id"};

std::set<std::string> keys_of(const std::map<std::string, std::string>& map) {
    std::set<std::string> keys;
    for (const auto& [key, value] : map)
        keys.insert(key);
    return keys;
}

TEST(DeviceDescription, HoldsExactlyTheTwelveFactKeysWithLinuxValues) {
    FakePlatformFacts facts;
    auto description = build_device_description(facts);
    ASSERT_TRUE(description) << description.error();
    EXPECT_EQ(keys_of(*description), kDescriptionKeys);
    const std::map<std::string, std::string> expected{
        {"hw_model", "PC"},
        {"os_name", "Debian GNU/Linux 12 (bookworm)"},
        {"os_type", "linux"},
        {"os_arch", "x86_64"},
        {"os_version", "12 (6.1.0-18-amd64)"},
        {"kernel_version", "6.1.0-18-amd64"},
        {"cpu_id", "GenuineIntel"},
        {"cpu_name", "Total CPU"},
        {"cpu_brand", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
        {"cpu_cores", "6"},
        {"mac_address", "525400abcdef"},
        {"device_id", "0123456789abcdef0123456789abcdef"},
    };
    EXPECT_EQ(*description, expected);
}

// "No adapter address" gives all ff and "lookup failed" gives all zeros; in both cases the fake's
// bytes 1..6 are ignored.
TEST(DeviceDescription, HardwareAddressFallbacksTellFailureFromAbsence) {
    const struct {
        HardwareAddressOutcome outcome;
        const char* expected;
    } cases[] = {
        {HardwareAddressOutcome::NoAdapterAddress, "ffffffffffff"},
        {HardwareAddressOutcome::LookupFailed, "000000000000"},
    };
    for (const auto& c : cases) {
        FakePlatformFacts facts;
        facts.address = {c.outcome, {1, 2, 3, 4, 5, 6}};
        auto description = build_device_description(facts);
        ASSERT_TRUE(description);
        EXPECT_EQ(description->at("mac_address"), c.expected);
    }
}

// A missing machine id and one that is only whitespace both fail, since " \n" trims to empty.
TEST(DeviceDescription, MissingMachineIdStopsWithTheStartupText) {
    for (std::optional<std::string> machine : {std::optional<std::string>{}, std::optional<std::string>{" \n"}}) {
        FakePlatformFacts facts;
        facts.machine = machine;
        auto description = build_device_description(facts);
        ASSERT_FALSE(description);
        EXPECT_EQ(description.error(), "failed to get machine_uid");
    }
}

// Missing texts fall back instead of failing. os_version "0 (unknown)" combines major 0 from the
// absent version id with the unknown kernel, cpu_cores falls back to "2", and an empty vendor
// leaves cpu_id empty.
TEST(DeviceDescription, MissingSystemTextsFallBackWithoutFailing) {
    FakePlatformFacts facts;
    facts.pretty_name.reset();
    facts.version_id.reset();
    facts.kernel.reset();
    facts.cores.reset();
    facts.vendor.clear();
    facts.brand.clear();
    auto description = build_device_description(facts);
    ASSERT_TRUE(description);
    EXPECT_EQ(description->at("os_name"), "unknown");
    EXPECT_EQ(description->at("kernel_version"), "unknown");
    EXPECT_EQ(description->at("os_version"), "0 (unknown)");
    EXPECT_EQ(description->at("cpu_cores"), "2");
    EXPECT_EQ(description->at("cpu_id"), "");
    EXPECT_EQ(keys_of(*description), kDescriptionKeys);
}

// The major version is the leading number after trimming: "22.04" gives 22, " 39 " gives 39, "007"
// drops its zeros to 7, and text without a leading number gives 0.
TEST(DeviceDescription, MajorVersionIsTheLeadingNumberOfVersionId) {
    const std::pair<const char*, const char*> cases[] = {
        {"12", "12 (k)"}, {"22.04", "22 (k)"}, {" 39 ", "39 (k)"}, {"rolling", "0 (k)"}, {"", "0 (k)"}, {"007", "7 (k)"},
    };
    for (const auto& [version_id, expected] : cases) {
        FakePlatformFacts facts;
        facts.version_id = version_id;
        facts.kernel = "k";
        EXPECT_EQ(build_device_description(facts)->at("os_version"), expected) << version_id;
    }
}

// os_version still reads 12 because version_id keeps the fake's value; only the kernel part
// follows the changed kernel text.
TEST(DeviceDescription, ValuesAreTrimmedAndDeviceIdLowerCased) {
    FakePlatformFacts facts;
    facts.pretty_name = "  Fedora Linux 39 \n";
    facts.kernel = " 6.5.6 \t";
    facts.brand = "  AMD Ryzen 7 5800X 8-Core Processor      ";
    facts.machine = "  ABCDEF0123456789ABCDEF0123456789\n";
    auto description = build_device_description(facts);
    ASSERT_TRUE(description);
    EXPECT_EQ(description->at("os_name"), "Fedora Linux 39");
    EXPECT_EQ(description->at("kernel_version"), "6.5.6");
    EXPECT_EQ(description->at("os_version"), "12 (6.5.6)");
    EXPECT_EQ(description->at("cpu_brand"), "AMD Ryzen 7 5800X 8-Core Processor");
    // device_id is trimmed and lower-cased.
    EXPECT_EQ(description->at("device_id"), "abcdef0123456789abcdef0123456789");
}

// 12 description keys plus app_id and app_version give 14. Values are trimmed on add, and read
// returns nullopt for an absent key.
TEST(DeviceState, HoldsFourteenKeysAfterSetupAddsAppIdAndVersion) {
    FakePlatformFacts facts;
    DeviceState state(*build_device_description(facts));
    state.add_entries({{"app_id", " 5f0c3a2e-0000-1000-8000-525400abcdef \n"}, {"app_version", "0.3.1"}});
    const auto snapshot = state.snapshot();
    EXPECT_EQ(snapshot.size(), 14u);
    EXPECT_EQ(snapshot.at("app_id"), "5f0c3a2e-0000-1000-8000-525400abcdef");
    EXPECT_EQ(snapshot.at("app_version"), "0.3.1");
    EXPECT_EQ(state.read("hw_model"), "PC");
    EXPECT_EQ(state.read("missing"), std::nullopt);
}

// Four writers add 500 distinct keys each, 2000 in total, with the value " v ". The reader
// requires every visible value to be exactly "v", so trimming must finish before an entry becomes
// visible.
TEST(DeviceState, ConcurrentAddsAndSnapshotsNeverSeeAHalfWrittenEntry) {
    DeviceState state;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&state, t] {
            for (int i = 0; i < 500; ++i)
                state.add_entries({{"k" + std::to_string(t) + "_" + std::to_string(i), " v "}});
        });
    }
    threads.emplace_back([&state] {
        for (int i = 0; i < 500; ++i)
            for (const auto& [key, value] : state.snapshot())
                ASSERT_EQ(value, "v") << key;
    });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(state.snapshot().size(), 2000u);
}

}  // namespace
}  // namespace lumecta
