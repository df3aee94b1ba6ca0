/*
 * These tests pin down read_args, which checks a JSON object against a table of ArgSpec entries (a
 * key and an ArgType) for a named command. On success it gives one JSON value per table entry, in
 * table order. On failure it gives the text of the first entry that fails. A missing key and a
 * value of the wrong kind are reported in two different formats.
 */
#include <gtest/gtest.h>

#include "cmds/args.h"

using lumecta::cmds::ArgSpec;
using lumecta::cmds::ArgType;
using lumecta::cmds::read_args;
using nlohmann::json;

// Each JSON kind has its own wording: strings are quoted, integers and floats are shown in
// backticks, and null, arrays and objects are named without a value.
TEST(BridgeArgs, reports_each_wrong_type_with_the_readers_description) {
    const ArgSpec spec[] = {{"isProcessing", ArgType::Bool}};
    struct Case {
        json value;
        std::string reason;
    };
    const Case cases[] = {
        {"true", "invalid type: string \"true\", expected a boolean"},
        {1, "invalid type: integer `1`, expected a boolean"},
        {-7, "invalid type: integer `-7`, expected a boolean"},
        {2.5, "invalid type: floating point `2.5`, expected a boolean"},
        {nullptr, "invalid type: null, expected a boolean"},
        {json::array({true}), "invalid type: sequence, expected a boolean"},
        {json::object(), "invalid type: map, expected a boolean"},
    };
    for (const auto& c : cases) {
        // The object has only the one member, so the reason always comes from c.value.
        auto result = read_args("set_tray_icon", spec, json{{"isProcessing", c.value}});
        ASSERT_FALSE(result) << c.value;
        EXPECT_EQ(result.error(), "invalid args `isProcessing` for command `set_tray_icon`: " + c.reason);
    }
    // The table may also be given as a vector, and the expected kind changes with the ArgType,
    // here "a string".
    auto text = read_args("g_read", std::vector<ArgSpec>{{"key", ArgType::String}}, json{{"key", false}});
    EXPECT_EQ(text.error(), "invalid args `key` for command `g_read`: invalid type: boolean `false`, expected a string");
}

TEST(BridgeArgs, stops_at_the_first_failing_argument_in_table_order) {
    const ArgSpec spec[] = {{"file", ArgType::String}, {"b64", ArgType::String}};
    // A missing key has its own format, with no backticks or colon.
    EXPECT_EQ(read_args("save_file_b64", spec, json::object()).error(),
              "command save_file_b64 missing required key file");
    // "b64" is wrong too, but "file" comes first in the table, so the missing-key text wins over
    // the type error.
    EXPECT_EQ(read_args("save_file_b64", spec, json{{"b64", 1}}).error(),
              "command save_file_b64 missing required key file");
    EXPECT_EQ(read_args("save_file_b64", spec, json{{"file", "/x"}, {"b64", 1}}).error(),
              "invalid args `b64` for command `save_file_b64`: invalid type: integer `1`, expected a string");
}

TEST(BridgeArgs, ignores_extra_members_and_keeps_table_order) {
    const ArgSpec spec[] = {{"key", ArgType::String}, {"value", ArgType::String}};
    // The object's members come in a different order and include "other", yet the result follows
    // the table and drops the extra member.
    auto values = read_args("g_insert", spec, json{{"value", "v"}, {"other", 1}, {"key", "k"}});
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, (std::vector<json>{"k", "v"}));
}

TEST(BridgeArgs, only_an_optional_string_may_be_absent_or_null) {
    const ArgSpec spec[] = {{"event", ArgType::String}, {"payload", ArgType::OptionalString}};
    // Both an absent "payload" and an explicit null give a null value at index 1.
    for (const json& args : {json{{"event", "e"}}, json{{"event", "e"}, {"payload", nullptr}}}) {
        auto values = read_args("trigger_global", spec, args);
        ASSERT_TRUE(values) << args;
        EXPECT_TRUE((*values)[1].is_null());
    }
    // An OptionalString still refuses a value of any other kind.
    EXPECT_EQ(read_args("trigger_global", spec, json{{"event", "e"}, {"payload", 3}}).error(),
              "invalid args `payload` for command `trigger_global`: invalid type: integer `3`, expected a string");
    // A plain String does not accept null.
    EXPECT_EQ(read_args("trigger_global", spec, json{{"event", nullptr}}).error(),
              "invalid args `event` for command `trigger_global`: invalid type: null, expected a string");
}
