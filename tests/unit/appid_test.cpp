/*
 * Tests make_uuid_v1 and obtain_app_id against FakePlatformFacts, which supplies the adapter
 * address, the random source and their failures. UUIDs are matched against a version-1 pattern,
 * their time field is rebuilt by uuid_time and compared with the clock, and their node is checked
 * when no adapter address is known. obtain_app_id is run in temporary folders: it stores a new id
 * in the appid file, returns an existing file's trimmed text, leaves the file private, and reports
 * one fixed error when it can neither read nor write that file.
 */
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fake_platform_facts.h"
#include "support/temp_folder.h"
#include "utils/app/appid.h"
#include "utils/files/files.h"

namespace lumecta::app {
namespace {

using platform::HardwareAddressOutcome;
using test::FakePlatformFacts;
using test::TempFolder;

// Lower-case hex in 8-4-4-4-12 groups, with version digit 1 and a variant digit of 8, 9, a or b.
const std::regex kUuidV1(R"([0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

// Rebuilds the 60-bit time from time_low (characters 0-7), time_mid (9-12) and time_hi (15-17),
// skipping the version digit at 14. So xxxxxxxx-yyyy-1zzz gives zzz << 48 | yyyy << 32 | xxxxxxxx.
std::uint64_t uuid_time(const std::string& uuid) {
    const auto low = std::stoull(uuid.substr(0, 8), nullptr, 16);
    const auto mid = std::stoull(uuid.substr(9, 4), nullptr, 16);
    const auto high = std::stoull(uuid.substr(15, 3), nullptr, 16);
    return high << 48 | mid << 32 | low;
}

TEST(UuidV1, HasVersionVariantAndTheAdapterAddressAsNode) {
    FakePlatformFacts facts;
    auto uuid = make_uuid_v1(facts);
    ASSERT_TRUE(uuid);
    EXPECT_TRUE(std::regex_match(*uuid, kUuidV1)) << *uuid;
    // The fake's adapter address must appear as the last 12 hex digits.
    EXPECT_EQ(uuid->substr(24), "525400abcdef");
}

TEST(UuidV1, TimestampCountsFromTheGregorianReform) {
    FakePlatformFacts facts;
    // Current Unix time in 100 ns ticks. The constant added is the tick count from the Gregorian
    // reform to the Unix epoch, so expected is the UUID time for now.
    const auto unix_ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count() /
                            100;
    const auto expected = 0x01B21DD213814000ULL + static_cast<std::uint64_t>(unix_ticks);
    const auto actual = uuid_time(*make_uuid_v1(facts));
    // Within ten seconds of now.
    EXPECT_LT(actual > expected ? actual - expected : expected - actual, 100'000'000ULL);
}

TEST(UuidV1, WithoutAnAdapterTheNodeIsRandomWithTheMulticastBit) {
    for (auto outcome : {HardwareAddressOutcome::NoAdapterAddress, HardwareAddressOutcome::LookupFailed}) {
        FakePlatformFacts facts;
        facts.address = {outcome, {}};
        auto uuid = make_uuid_v1(facts);
        ASSERT_TRUE(uuid);
        EXPECT_TRUE(std::regex_match(*uuid, kUuidV1));
        const auto first_node_byte = std::stoul(uuid->substr(24, 2), nullptr, 16);
        // When no adapter address is available, the lowest bit of the first node byte must be set,
        // marking the node as random rather than an adapter address.
        EXPECT_EQ(first_node_byte & 0x01, 1u) << *uuid;
        EXPECT_NE(uuid->substr(24), "000000000000");
    }
}

// 1000 ids made in a row, many within one clock tick, must all differ.
TEST(UuidV1, IdsMadeBackToBackDiffer) {
    FakePlatformFacts facts;
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i)
        ids.insert(*make_uuid_v1(facts));
    EXPECT_EQ(ids.size(), 1000u);
}

// With neither an adapter address nor random bytes there is no node to use, so make_uuid_v1 fails.
TEST(UuidV1, NoRandomnessAndNoAdapterFails) {
    FakePlatformFacts facts;
    facts.address = {HardwareAddressOutcome::NoAdapterAddress, {}};
    facts.random_fails = true;
    EXPECT_FALSE(make_uuid_v1(facts));
}

TEST(AppId, CreatedOnFirstStartAndStableAfterwards) {
    TempFolder home;
    const auto config = home / "config" / "com.orvex.lumectawin";
    FakePlatformFacts facts;
    auto first = obtain_app_id(config, facts);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(std::regex_match(*first, kUuidV1));
    EXPECT_EQ(*platform::read_text_file(config / "appid"), *first);

    // The second call reads the stored file back instead of making a new id.
    auto second = obtain_app_id(config, facts);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);

    // Removing the file makes the next call make a new id and store it.
    std::filesystem::remove(config / "appid");
    auto third = obtain_app_id(config, facts);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *first);
    EXPECT_EQ(*platform::read_text_file(config / "appid"), *third);
}

TEST(AppId, ExistingContentIsUsedUnchangedButTrimmed) {
    // Any stored text, even empty text or text that is not a UUID, is returned with surrounding
    // white space trimmed. The file itself is left exactly as written.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"  my-own-id \n", "my-own-id"},
        {"not a uuid at all", "not a uuid at all"},
    };
    for (const auto& [content, expected] : cases) {
        TempFolder config;
        ASSERT_TRUE(platform::write_text_file(config / "appid", content));
        FakePlatformFacts facts;
        auto id = obtain_app_id(config.path(), facts);
        ASSERT_TRUE(id);
        EXPECT_EQ(*id, expected);
        EXPECT_EQ(*platform::read_text_file(config / "appid"), content) << "the file must stay as it was";
    }
}

TEST(AppId, NeitherReadableNorWritableStopsWithTheStartupText) {
    TempFolder home;
    // A plain file where the configuration folder should be: nothing can be made below it.
    ASSERT_TRUE(platform::write_text_file(home / "blocker", "x"));
    FakePlatformFacts facts;
    auto id = obtain_app_id(home / "blocker" / "com.orvex.lumectawin", facts);
    ASSERT_FALSE(id);
    // Both failures report the same fixed text.
    EXPECT_EQ(id.error(), "failed to get appid");
}

// A folder at the appid path can neither be read as an id nor be replaced by a file, so the call
// fails the same way.
TEST(AppId, AFolderNamedAppidIsNotAStoredId) {
    TempFolder config;
    std::filesystem::create_directory(config / "appid");
    FakePlatformFacts facts;
    auto id = obtain_app_id(config.path(), facts);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "failed to get appid");
}

TEST(AppId, FileIsPrivateToTheUser) {
    TempFolder config;
    FakePlatformFacts facts;
    ASSERT_TRUE(obtain_app_id(config.path(), facts));
    struct stat info{};
    ASSERT_EQ(::stat((config / "appid").c_str(), &info), 0);
    // No group or other permission bits may be set, so for example 0600 passes and 0644 fails.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

}  // namespace
}  // namespace lumecta::app
