// Fuzzes make_signature's input text. Every input must either fail with a
// non-empty error text or give a compact JSON object of strings whose `sign`
// recomputes from its members plus the secret; whether it fails must agree with
// a full parse of the same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "cmds/signing.h"

using lumecta::cmds::SigningSources;

namespace {

constexpr const char* kSecret = "fuzz-secret-0123456789";

const SigningSources& sources() {
    static const SigningSources fixed{
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); },
        [](std::span<std::uint8_t> out) {
            for (auto& byte : out)
                byte = 0x5A;
            return lumecta::ok_status();
        },
        [](std::string& out) { out = kSecret; },
    };
    return fixed;
}

const std::map<std::string, std::string>& device() {
    static const std::map<std::string, std::string> description = {
        {"os_type", "linux"}, {"device_id", "fuzz"}, {"app_version", "0.3.1"}};
    return description;
}

[[noreturn]] void fail() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto result = lumecta::cmds::make_signature(text, device(), sources());

    const auto reference = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!result.ok()) {
        if (result.error().empty())
            fail();
        // A full parse accepts numbers beyond the double range as infinity,
        // which signing refuses on purpose; every other refusal must match.
        if (!reference.is_discarded() && reference.is_object() &&
            result.error().find("outside the range") == std::string::npos)
            fail();
        return 0;
    }
    if (reference.is_discarded() || !reference.is_object())
        fail();

    const auto parsed = nlohmann::json::parse(*result, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.dump() != *result)
        fail();
    // The secret text may only show when the caller sent it in the first place.
    if (parsed.contains("secret") ||
        (text.find(kSecret) == std::string_view::npos && result->find(kSecret) != std::string::npos))
        fail();

    std::map<std::string, std::string> entries;
    for (const auto& [key, value] : parsed.items()) {
        if (!value.is_string())
            fail();
        if (key != "sign")
            entries[key] = value.get<std::string>();
    }
    // Every string or number member of the input shows with its text.
    for (const auto& [key, value] : reference.items()) {
        if (key == "sign" || key == "secret")
            continue;
        if (value.is_string() && entries[key] != value.get<std::string>())
            fail();
        if (value.is_number() && entries[key] != lumecta::cmds::format_number(value.get<double>()))
            fail();
    }
    entries["secret"] = kSecret;
    if (parsed["sign"] != lumecta::cmds::sha256_hex(lumecta::cmds::canonical_string(entries)))
        fail();
    return 0;
}
