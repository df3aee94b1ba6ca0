/*
 * Tests of SettingsStore and store_dispatch. The store answers each key from its own map first and
 * from the declared defaults of app::settings_defaults() second. load() merges settings.json over
 * the current values and save() writes the map back, and each change of an answer is sent to a
 * callback as a {path, key, value} object. Most tests drive set, remove, clear and reset directly
 * and compare the answers with the recorded events and warnings. The dispatch tests reach the same
 * store through operation names and JSON arguments, the way the bridge does.
 */
#include <sys/stat.h>

#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/plugins/store/settings_store.h"
#include "support/temp_folder.h"
#include "utils/app/settings_defaults.h"
#include "utils/files/files.h"

namespace lumecta::plugins {
namespace {

using nlohmann::json;
using test::TempFolder;
using ::testing::HasSubstr;

// A store over settings.json in a temporary configuration folder, recording every
// change event and warning it reports.
struct StoreFixture {
    // Members are built in declaration order, so config, file, changes and warnings exist before
    // store's constructor runs and before any callback can push into them.
    TempFolder config;
    std::filesystem::path file = config / "settings.json";
    std::vector<json> changes;
    std::vector<std::string> warnings;
    // Both callbacks capture this, so a fixture must stay where it was built; a copied fixture
    // would leave the copy's store reporting into the original's vectors.
    SettingsStore store{file, app::settings_defaults(), [this](const json& change) { changes.push_back(change); },
                        [this](const std::string& text) { warnings.push_back(text); }};

    // Builds the event shape a test expects. The path is the bare file name even though the file
    // sits in a temporary folder: change("locale", "ja") gives
    // {"path":"settings.json","key":"locale","value":"ja"}.
    json change(const std::string& key, json value) const {
        return json{{"path", "settings.json"}, {"key", key}, {"value", std::move(value)}};
    }
};

// The 19 declared keys in the order settings_defaults() lists them; keys(), values() and entries()
// follow this order and then list any added keys.
const char* const kDeclaredOrder[] = {
    "user", "token", "locale", "ocr_text_lang", "should_pop_window", "should_compose_text", "should_window_pin",
    "should_img_display", "should_tray_loading", "should_show_btn_tips", "export_file_name_format",
    "shortcuts_capture", "shortcuts_toggle_quick", "capture_mode", "should_copy_result",
    "should_parse_img_class", "should_offline", "serve_local_addr", "serve_local_port"};

// items() must yield the keys in declaration order, not sorted; the keys vector is compared as a
// whole, so one swapped pair fails the test.
TEST(SettingsDefaults, DeclaredInOrderWithTheirValues) {
    const auto defaults = app::settings_defaults();
    std::vector<std::string> keys;
    for (const auto& item : defaults.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(kDeclaredOrder), std::end(kDeclaredOrder)));
    EXPECT_EQ(json(defaults), json::parse(R"({
        "user": null, "token": "", "locale": "auto", "ocr_text_lang": "zh-Hans,zh-Hant,en-US",
        "should_pop_window": true, "should_compose_text": true, "should_window_pin": false,
        "should_img_display": true, "should_tray_loading": true, "should_show_btn_tips": true,
        "export_file_name_format": "{y}{m}{d}_{f}", "shortcuts_capture": "", "shortcuts_toggle_quick": "",
        "capture_mode": "general", "should_copy_result": true, "should_parse_img_class": false,
        "should_offline": false, "serve_local_addr": "127.0.0.1", "serve_local_port": 8888})"));
    // should_serve_local is left out of the defaults on purpose: the later tests use it as a key
    // that only a file or set() can add, which answers null once it is gone.
    EXPECT_FALSE(defaults.contains("should_serve_local"));
}

// A missing file makes load() fail with one warning naming the path, but it sends no change
// events, so a first start only reads the defaults.
TEST(SettingsStore, FreshMachineAnswersDefaultsAndWritesNothingUntilSave) {
    StoreFixture f;
    EXPECT_FALSE(f.store.load());
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_THAT(f.warnings[0], HasSubstr(f.file.string()));
    EXPECT_TRUE(f.changes.empty());

    const auto defaults = app::settings_defaults();
    for (const auto& item : defaults.items())
        EXPECT_EQ(f.store.get(item.key()), json(item.value())) << item.key();
    EXPECT_EQ(f.store.get("should_serve_local"), nullptr);
    EXPECT_FALSE(f.store.has("should_serve_local"));
    // Neither construction nor a failed load creates the file; only save() writes it.
    EXPECT_FALSE(std::filesystem::exists(f.file));

    ASSERT_TRUE(f.store.save());
    EXPECT_EQ(json::parse(*platform::read_text_file(f.file)), json(app::settings_defaults()));
}

// A key absent from the file keeps its default, and an unknown key in the file is added, so length
// is 19 + 1 = 20.
TEST(SettingsStore, FileValuesReplaceDefaultsKeyByKey) {
    StoreFixture f;
    ASSERT_TRUE(platform::write_text_file(f.file, R"({"locale": "en-US", "should_serve_local": true})"));
    ASSERT_TRUE(f.store.load());
    EXPECT_TRUE(f.warnings.empty());
    EXPECT_EQ(f.store.get("locale"), "en-US");
    EXPECT_EQ(f.store.get("should_serve_local"), true);
    EXPECT_EQ(f.store.get("capture_mode"), "general");
    EXPECT_EQ(f.store.get("serve_local_port"), 8888);
    EXPECT_EQ(f.store.length(), std::size(kDeclaredOrder) + 1);
    // Loading reports the keys whose answers changed, and only those.
    EXPECT_EQ(f.changes, (std::vector<json>{f.change("locale", "en-US"), f.change("should_serve_local", true)}));
}

TEST(SettingsStore, DamagedFilesKeepTheValuesAndWarn) {
    const struct {
        const char* name;
        std::string content;
        const char* warning;
    } cases[] = {
        {"not json", "{\"locale\": \"ja\",", "not valid JSON"},
        {"empty", "", "not valid JSON"},
        {"array", R"([{"locale": "ja"}])", "array, not an object"},
        {"string", R"("locale")", "string, not an object"},
        {"null", "null", "null, not an object"},
        {"fifty megabytes", "{\"token\":\"" + std::string(50u * 1024 * 1024, 'a') + "\"}", "more than the"},
        // A million levels would exhaust the stack in any recursive step.
        {"a million levels deep", "{\"x\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}",
         "nested more than 64 levels"},
    };
    // Each case starts from a store whose locale was set to "zhtw". A refused file must leave that
    // value, and the "" default of token, exactly as they were.
    for (const auto& c : cases) {
        StoreFixture f;
        f.store.set("locale", "zhtw");
        // The set above sent an event; clearing it leaves only what load() itself reports, which
        // must be nothing.
        f.changes.clear();
        ASSERT_TRUE(platform::write_text_file(f.file, c.content));
        auto status = f.store.load();
        ASSERT_FALSE(status) << c.name;
        EXPECT_THAT(status.error(), HasSubstr(c.warning)) << c.name;
        ASSERT_EQ(f.warnings.size(), 1u) << c.name;
        EXPECT_THAT(f.warnings[0], HasSubstr(c.warning)) << c.name;
        EXPECT_EQ(f.store.get("locale"), "zhtw") << c.name;
        EXPECT_EQ(f.store.get("token"), "") << c.name;
        EXPECT_TRUE(f.changes.empty()) << c.name;
    }
}

// Setting a value after the failed load must not touch the damaged text. The first save copies
// that text to settings.json.invalid before writing the good file.
TEST(SettingsStore, SaveAfterAFailedLoadKeepsACopyOfTheDamagedFile) {
    StoreFixture f;
    const std::string damaged = R"({"token": "abc", "locale": )";
    ASSERT_TRUE(platform::write_text_file(f.file, damaged));
    ASSERT_FALSE(f.store.load());
    // Nothing is written behind the user's back: the damaged file stays as it is.
    f.store.set("locale", "ja");
    EXPECT_EQ(*platform::read_text_file(f.file), damaged);

    ASSERT_TRUE(f.store.save());
    EXPECT_EQ(*platform::read_text_file(f.config / "settings.json.invalid"), damaged);
    EXPECT_EQ(json::parse(*platform::read_text_file(f.file)).at("locale"), "ja");

    // Once replaced by a good file, later saves leave the kept copy alone.
    f.store.set("locale", "en");
    ASSERT_TRUE(f.store.save());
    // Had the second save copied the then-good file over the kept copy, this comparison against
    // the damaged text would fail.
    EXPECT_EQ(*platform::read_text_file(f.config / "settings.json.invalid"), damaged);
}

// A value whose JSON kind differs from its default's kind keeps the default and warns. A null
// default (user) takes any kind, an unknown key (serve_local_port_float) is taken without a check,
// and capture_mode's null is refused because its default is a string.
TEST(SettingsStore, ValuesOfTheWrongKindKeepTheirDefaults) {
    StoreFixture f;
    ASSERT_TRUE(platform::write_text_file(f.file, R"({"should_pop_window": "yes", "token": 5, "serve_local_port": "80",
        "serve_local_port_float": 1.5, "locale": "ja", "user": {"name": "ann"}, "capture_mode": null,
        "serve_local_addr": "192.168.1.20"})"));
    ASSERT_TRUE(f.store.load());
    EXPECT_EQ(f.store.get("should_pop_window"), true);
    EXPECT_EQ(f.store.get("token"), "");
    EXPECT_EQ(f.store.get("serve_local_port"), 8888);
    EXPECT_EQ(f.store.get("capture_mode"), "general");
    EXPECT_EQ(f.store.get("locale"), "ja");
    EXPECT_EQ(f.store.get("user"), json({{"name", "ann"}}));
    EXPECT_EQ(f.store.get("serve_local_addr"), "192.168.1.20");
    // Four warnings, in the order the keys appear in the file text, not in declared or sorted
    // order.
    ASSERT_EQ(f.warnings.size(), 4u);
    EXPECT_THAT(f.warnings[0], HasSubstr("\"should_pop_window\""));
    EXPECT_THAT(f.warnings[1], HasSubstr("\"token\""));
    EXPECT_THAT(f.warnings[2], HasSubstr("\"serve_local_port\""));
    EXPECT_THAT(f.warnings[3], HasSubstr("\"capture_mode\""));
}

// nested_array(2) is "[[]]", two levels of arrays.
std::string nested_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The value under "x" may hold exactly kMaxSettingsDepth levels even though the file has one more
// level for the surrounding object; one level more is refused.
TEST(SettingsStore, NestingUpToTheLimitLoadsAndOneMoreLevelIsRefused) {
    StoreFixture f;
    ASSERT_TRUE(platform::write_text_file(f.file, "{\"x\":" + nested_array(kMaxSettingsDepth) + "}"));
    ASSERT_TRUE(f.store.load());
    EXPECT_FALSE(json_deeper_than(f.store.get("x"), kMaxSettingsDepth));
    // Brackets inside strings are text, not nesting.
    ASSERT_TRUE(platform::write_text_file(f.file, "{\"y\":\"" + std::string(1000, '[') + "\\\"\"}"));
    ASSERT_TRUE(f.store.load());
    EXPECT_EQ(f.store.get("y"), std::string(1000, '[') + "\"");

    ASSERT_TRUE(platform::write_text_file(f.file, "{\"x\":" + nested_array(kMaxSettingsDepth + 1) + "}"));
    EXPECT_FALSE(f.store.load());
}

// json_deeper_than(v, d) is true when v has more than d levels. For {"a": [1, {"b": []}]} the
// object, the array, the inner object and the empty array make 4. Each case checks both sides of
// its exact depth.
TEST(SettingsStore, DepthCheckCountsLevelsOfArraysAndObjects) {
    const std::pair<json, std::size_t> cases[] = {
        {json(5), 0}, {json::array(), 1}, {json::parse(R"({"a": [1, {"b": []}]})"), 4}, {json::parse(nested_array(500)), 500},
    };
    for (const auto& [value, depth] : cases) {
        EXPECT_FALSE(json_deeper_than(value, depth)) << value.dump();
        if (depth > 0) {
            EXPECT_TRUE(json_deeper_than(value, depth - 1)) << value.dump();
        }
    }
}

TEST(SettingsStore, LoadMergesOverCurrentValuesAndANumberMayBeFloating) {
    StoreFixture f;
    f.store.set("token", "kept");
    ASSERT_TRUE(platform::write_text_file(f.file, R"({"serve_local_port": 9000.0})"));
    ASSERT_TRUE(f.store.load());
    EXPECT_EQ(f.store.get("token"), "kept");
    EXPECT_EQ(f.store.get("serve_local_port"), 9000.0);
}

// Set reports every call, so the two identical sets give two events.
TEST(SettingsStore, SetAlwaysReportsItsKeyEvenWithAnUnchangedValue) {
    StoreFixture f;
    f.store.set("capture_mode", "dynamic");
    f.store.set("capture_mode", "dynamic");
    f.store.set("should_serve_local", true);
    EXPECT_EQ(f.changes, (std::vector<json>{f.change("capture_mode", "dynamic"), f.change("capture_mode", "dynamic"),
                                            f.change("should_serve_local", true)}));
}

// remove() returns whether the key was stored. Afterwards a declared key answers its default and
// has() stays true, and the event carries that new answer. Removing token, whose stored value
// equals its default "", returns true but sends nothing.
TEST(SettingsStore, DeleteReportsWhatGetNowAnswers) {
    StoreFixture f;
    f.store.set("locale", "ja");
    f.store.set("should_serve_local", true);
    f.changes.clear();

    EXPECT_TRUE(f.store.remove("locale"));
    EXPECT_EQ(f.store.get("locale"), "auto");
    EXPECT_TRUE(f.store.has("locale"));
    EXPECT_TRUE(f.store.remove("should_serve_local"));
    EXPECT_EQ(f.store.get("should_serve_local"), nullptr);
    EXPECT_FALSE(f.store.remove("should_serve_local"));
    // A stored default that is deleted still reads the same: nothing to report.
    EXPECT_TRUE(f.store.remove("token"));
    EXPECT_EQ(f.changes, (std::vector<json>{f.change("locale", "auto"), f.change("should_serve_local", nullptr)}));
}

// After clear() the map is empty, so length is 0 and keys() is [], while get still answers the
// defaults. Only locale (ja to auto) and extra (1 to null) change their answers, so only they are
// reported.
TEST(SettingsStore, ClearEmptiesTheMapAndReportsOnlyChangedAnswers) {
    StoreFixture f;
    f.store.set("locale", "ja");
    f.store.set("extra", 1);
    f.changes.clear();
    f.store.clear();
    EXPECT_EQ(f.store.length(), 0u);
    EXPECT_EQ(f.store.keys(), json::array());
    EXPECT_EQ(f.store.get("locale"), "auto");
    EXPECT_EQ(f.store.get("extra"), nullptr);
    EXPECT_EQ(f.changes, (std::vector<json>{f.change("locale", "auto"), f.change("extra", nullptr)}));
}

TEST(SettingsStore, ResetBringsEveryKeyBackToItsDefault) {
    StoreFixture f;
    f.store.set("locale", "ja");
    f.store.set("should_offline", true);
    f.store.set("should_serve_local", true);
    // capture_mode already answers "general" after this removal, so reset sends no event for it.
    ASSERT_TRUE(f.store.remove("capture_mode"));
    f.changes.clear();
    f.store.reset();
    // A newly built store already holds every default in its map, so its entries are what reset
    // must restore.
    EXPECT_EQ(f.store.entries(), SettingsStore(f.file, app::settings_defaults()).entries());
    EXPECT_EQ(f.store.get("should_serve_local"), nullptr);
    // Events come for the keys whose answers changed, the declared keys first and the added key
    // last.
    EXPECT_EQ(f.changes, (std::vector<json>{f.change("locale", "auto"), f.change("should_offline", false),
                                            f.change("should_serve_local", nullptr)}));
}

TEST(SettingsStore, ListingsFollowTheDeclaredOrderThenNewKeys) {
    StoreFixture f;
    f.store.set("should_serve_local", false);
    const auto keys = f.store.keys();
    ASSERT_EQ(keys.size(), std::size(kDeclaredOrder) + 1);
    for (std::size_t i = 0; i < std::size(kDeclaredOrder); ++i)
        EXPECT_EQ(keys[i], kDeclaredOrder[i]);
    EXPECT_EQ(keys.back(), "should_serve_local");
    const auto values = f.store.values();
    const auto entries = f.store.entries();
    ASSERT_EQ(values.size(), keys.size());
    ASSERT_EQ(entries.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(entries[i], json::array({keys[i], values[i]}));
        EXPECT_EQ(values[i], f.store.get(keys[i]));
    }
    EXPECT_EQ(f.store.length(), keys.size());
}

// A saved file holds no newline and no ": " separator, so it is one compact line.
TEST(SettingsStore, SaveWritesOneCompactPrivateObjectThatLoadsBack) {
    StoreFixture f;
    f.store.set("token", "secret-token");
    f.store.set("user", json{{"name", "ann"}, {"vip", true}});
    f.store.set("should_serve_local", true);
    ASSERT_TRUE(f.store.save());

    const auto text = *platform::read_text_file(f.file);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    struct stat info{};
    ASSERT_EQ(::stat(f.file.c_str(), &info), 0);
    // 077 masks the group and other permission bits, which must all be clear.
    EXPECT_EQ(info.st_mode & 077, 0u) << "the file holds the login token";
    // Only settings.json is left in the folder: no temporary file survives a save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.config.path()),
                            std::filesystem::directory_iterator()),
              1);

    // Reloading into a fresh store must give the same entries, including the nested user object
    // and the added key.
    SettingsStore reloaded(f.file, app::settings_defaults());
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.entries(), f.store.entries());
}

// Each of the two invalid bytes is written as U+FFFD (EF BF BD), so the file still parses.
TEST(SettingsStore, SaveOfABrokenUtf8ValueStillWritesValidJson) {
    StoreFixture f;
    f.store.set("token", std::string("ab\xff\xfe"));
    ASSERT_TRUE(f.store.save());
    EXPECT_EQ(json::parse(*platform::read_text_file(f.file)).at("token"), "ab\xef\xbf\xbd\xef\xbf\xbd");
}

// The parent "blocker" is a regular file, so no folder can be made there; the error must name that
// path.
TEST(SettingsStore, SaveIntoAnImpossibleFolderFailsWithAReason) {
    TempFolder config;
    ASSERT_TRUE(platform::write_text_file(config / "blocker", "x"));
    SettingsStore store(config / "blocker" / "settings.json", app::settings_defaults());
    auto status = store.save();
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error(), HasSubstr("blocker"));
}

// The callback calls get on the very store that is reporting, so the store must allow reads while
// an event is sent. The values seen show the new answer is already in place.
TEST(SettingsStore, ChangeCallbackMayReadTheStore) {
    TempFolder config;
    std::vector<json> seen;
    SettingsStore* self = nullptr;
    SettingsStore store(config / "settings.json", app::settings_defaults(), [&](const json& change) {
        seen.push_back(self->get(change.at("key").get<std::string>()));
    });
    // self is filled in after construction; this works because the constructor itself sends no
    // event.
    self = &store;
    store.set("locale", "ja");
    store.reset();
    EXPECT_EQ(seen, (std::vector<json>{"ja", "auto"}));
}

// Four threads each make 600 sets, so there are 2400 events. Saves run at i = 0, 50, … 250, which
// is six per thread, alongside the other threads' sets.
TEST(SettingsStore, ConcurrentWritersAreReportedInTheOrderApplied) {
    TempFolder config;
    std::mutex events_mutex;
    std::map<std::string, json> last_reported;
    std::size_t reported = 0;
    SettingsStore store(config / "settings.json", app::settings_defaults(), [&](const json& change) {
        std::lock_guard lock(events_mutex);
        last_reported[change.at("key").get<std::string>()] = change.at("value");
        ++reported;
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 300; ++i) {
                store.set("shared", t * 1000 + i);
                store.set("own_" + std::to_string(t), i);
                if (i % 50 == 0) {
                    // ASSERT_TRUE inside the lambda only returns from that thread's function,
                    // which is why it can be used in a void lambda.
                    ASSERT_TRUE(store.save());
                }
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    // The last event of each key must match the final value, so events are delivered in the order
    // the sets were applied.
    EXPECT_EQ(reported, 2400u);
    // The last event of each key carries the value the store ended with.
    for (const auto& [key, value] : last_reported)
        EXPECT_EQ(value, store.get(key)) << key;
    ASSERT_TRUE(store.save());
    SettingsStore reloaded(config / "settings.json", app::settings_defaults());
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.get("shared"), store.get("shared"));
}

// The bridge side: each operation with its arguments, and the refusals.
TEST(StoreDispatch, RunsEveryOperation) {
    StoreFixture f;
    const json path{{"path", "settings.json"}};
    // Copies the path object and merges in the extra arguments, so each call carries "path" plus
    // its own keys.
    auto with = [&](json extra) {
        json args = path;
        args.update(extra);
        return args;
    };
    EXPECT_EQ(*store_dispatch(f.store, "get", with({{"key", "locale"}})), "auto");
    EXPECT_EQ(*store_dispatch(f.store, "get", with({{"key", "should_serve_local"}})), nullptr);
    EXPECT_EQ(*store_dispatch(f.store, "set", with({{"key", "locale"}, {"value", "ja"}})), nullptr);
    // A present null value is a valid set, while a null key is refused as missing.
    EXPECT_EQ(*store_dispatch(f.store, "set", with({{"key", "user"}, {"value", nullptr}})), nullptr);
    EXPECT_EQ(f.store.get("locale"), "ja");
    EXPECT_EQ(*store_dispatch(f.store, "has", with({{"key", "locale"}})), true);
    EXPECT_EQ(*store_dispatch(f.store, "has", with({{"key", "nope"}})), false);
    EXPECT_EQ(*store_dispatch(f.store, "delete", with({{"key", "locale"}})), true);
    EXPECT_EQ(*store_dispatch(f.store, "delete", with({{"key", "locale"}})), false);
    EXPECT_EQ(*store_dispatch(f.store, "length", path), f.store.length());
    EXPECT_EQ(*store_dispatch(f.store, "keys", path), f.store.keys());
    EXPECT_EQ(*store_dispatch(f.store, "values", path), f.store.values());
    EXPECT_EQ(*store_dispatch(f.store, "entries", path), f.store.entries());
    // reset restores all 19 declared keys. The save writes them, clear empties the map, and load
    // brings back the 19 saved keys.
    EXPECT_EQ(*store_dispatch(f.store, "reset", path), nullptr);
    EXPECT_EQ(f.store.length(), std::size(kDeclaredOrder));
    EXPECT_EQ(*store_dispatch(f.store, "save", path), nullptr);
    EXPECT_TRUE(std::filesystem::exists(f.file));
    EXPECT_EQ(*store_dispatch(f.store, "clear", path), nullptr);
    EXPECT_EQ(f.store.length(), 0u);
    EXPECT_EQ(*store_dispatch(f.store, "load", path), nullptr);
    EXPECT_EQ(f.store.length(), std::size(kDeclaredOrder));
}

// The checks run in a fixed order: the argument kind, then the path's presence, type and name,
// then key, then value, then depth. Each message starts with "store <op>:", except the message for
// an unknown operation.
TEST(StoreDispatch, RefusesBadArgumentsWithAClearText) {
    StoreFixture f;
    const struct {
        const char* op;
        json args;
        const char* error;
    } cases[] = {
        {"get", json::array(), "store get: the arguments must be a JSON object"},
        {"get", json{{"key", "locale"}}, "store get: missing argument \"path\""},
        {"get", json{{"path", 3}, {"key", "locale"}}, "store get: argument \"path\" must be a string"},
        {"get", json{{"path", "other.json"}, {"key", "locale"}}, "store get: unknown store path \"other.json\""},
        {"get", json{{"path", "settings.json"}}, "store get: missing argument \"key\""},
        {"has", json{{"path", "settings.json"}, {"key", 7}}, "store has: argument \"key\" must be a string"},
        {"delete", json{{"path", "settings.json"}, {"key", nullptr}}, "store delete: missing argument \"key\""},
        {"set", json{{"path", "settings.json"}, {"key", "locale"}}, "store set: missing argument \"value\""},
        {"set", json{{"path", "settings.json"}, {"value", 1}}, "store set: missing argument \"key\""},
        {"set", json{{"path", "settings.json"}, {"key", "locale"}, {"value", json::parse(nested_array(65))}},
         "store set: the value is nested more than 64 levels deep"},
        {"frobnicate", json{{"path", "settings.json"}}, "unknown store operation \"frobnicate\""},
    };
    for (const auto& c : cases) {
        auto reply = store_dispatch(f.store, c.op, c.args);
        ASSERT_FALSE(reply) << c.args.dump();
        EXPECT_EQ(reply.error(), c.error);
    }
    // No refused call may change the store or send an event.
    EXPECT_TRUE(f.changes.empty());
    EXPECT_EQ(f.store.get("locale"), "auto");
}

// A failed load through dispatch returns load's reason as the error rather than a null reply.
TEST(StoreDispatch, LoadOfADamagedFileAnswersTheReason) {
    StoreFixture f;
    ASSERT_TRUE(platform::write_text_file(f.file, "[1,2]"));
    auto reply = store_dispatch(f.store, "load", json{{"path", "settings.json"}});
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error(), HasSubstr("not an object"));
}

}  // namespace
}  // namespace lumecta::plugins
