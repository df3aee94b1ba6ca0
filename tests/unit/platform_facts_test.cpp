/*
 * Checks the Linux platform layer: the parsing of os-release text, the counting of physical cores
 * from cpuinfo-style text, and the facts object from make_platform_facts on the machine that runs
 * the tests. The parser tests give exact inputs and outputs, while the live tests check only
 * shapes and invariants, since values differ per host.
 */
#include <regex>

#include <gtest/gtest.h>

#include "platform/facts.h"

namespace lumecta::platform {
namespace {

// Shows the parser's rules: comments and blank lines are skipped, keys and values are trimmed,
// single quotes keep backslashes, double quotes unescape \", \$ and \\, a trailing carriage return
// is dropped, and lines without "=" or without a key are ignored.
TEST(OsReleaseParser, ReadsQuotedUnquotedAndEscapedValues) {
    const auto values = parse_os_release(
        "# a comment\n"
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "NAME='Single Quoted \\ kept'\n"
        "VERSION_ID=12\n"
        "\n"
        "  ID = debian  \n"
        "HOME_URL=\"https://example.invalid/\\\"quoted\\\" \\$HOME \\\\ end\"\n"
        "NO_EQUALS_SIGN\n"
        "=no key\n"
        "EMPTY=\r\n");
    EXPECT_EQ(values.at("PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(values.at("NAME"), "Single Quoted \\ kept");
    EXPECT_EQ(values.at("VERSION_ID"), "12");
    EXPECT_EQ(values.at("ID"), "debian");
    EXPECT_EQ(values.at("HOME_URL"), "https://example.invalid/\"quoted\" $HOME \\ end");
    EXPECT_EQ(values.at("EMPTY"), "");
    EXPECT_EQ(values.count("NO_EQUALS_SIGN"), 0u);
    EXPECT_EQ(values.count(""), 0u);
}

TEST(OsReleaseParser, UnmatchedQuoteIsKeptAsText) {
    EXPECT_EQ(parse_os_release("NAME=\"open").at("NAME"), "\"open");
}

// Eight processor entries map to four distinct (physical id, core id) pairs.
TEST(PhysicalCoreCount, HyperThreadsCountOnce) {
    // Two packages, two cores each, two threads per core: four physical cores.
    std::string cpuinfo;
    for (int package = 0; package < 2; ++package)
        for (int core = 0; core < 2; ++core)
            for (int thread = 0; thread < 2; ++thread)
                cpuinfo += "processor\t: x\nphysical id\t: " + std::to_string(package) +
                           "\ncore id\t\t: " + std::to_string(core) + "\ncpu cores\t: 2\n\n";
    EXPECT_EQ(count_physical_cores(cpuinfo), 4u);
}

// Without core ids the "cpu cores" field is used; with neither, no count is given.
TEST(PhysicalCoreCount, FallsBackToCpuCoresOrNothing) {
    EXPECT_EQ(count_physical_cores("processor : 0\ncpu cores : 8\n"), 8u);
    EXPECT_EQ(count_physical_cores("processor : 0\nmodel name : ARM\n"), std::nullopt);
    EXPECT_EQ(count_physical_cores(""), std::nullopt);
}

// The real machine's facts: these only check shapes, since values differ per host.
TEST(LinuxPlatformFacts, AnswersPlausibleFactsOfThisMachine) {
    auto facts = make_platform_facts();
    EXPECT_EQ(facts->os_type(), "linux");
    ASSERT_TRUE(facts->kernel_release().has_value());
    EXPECT_FALSE(facts->kernel_release()->empty());
#if defined(__x86_64__)
    // On x86-64 the vendor id must be 12 characters, and the brand must be non-empty with trailing
    // blanks trimmed.
    EXPECT_EQ(facts->cpu_vendor_id().size(), 12u);
    EXPECT_FALSE(facts->cpu_brand().empty());
    EXPECT_NE(facts->cpu_brand().back(), ' ');
#endif
    auto cores = facts->physical_core_count();
    if (cores) {
        EXPECT_GE(*cores, 1u);
    }
    // A machine may lack a hardware address, but the lookup itself must not fail.
    EXPECT_NE(facts->first_hardware_address().outcome, HardwareAddressOutcome::LookupFailed);
    if (auto id = facts->machine_id()) {
        EXPECT_FALSE(id->empty());
        EXPECT_EQ(id->find('\n'), std::string::npos);
    }
}

// Both draws must succeed; two equal 32-byte draws would mean the source is not random.
TEST(LinuxPlatformFacts, RandomBytesDifferBetweenCalls) {
    auto facts = make_platform_facts();
    std::array<std::uint8_t, 32> first{}, second{};
    ASSERT_TRUE(facts->random_bytes(first));
    ASSERT_TRUE(facts->random_bytes(second));
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace lumecta::platform
