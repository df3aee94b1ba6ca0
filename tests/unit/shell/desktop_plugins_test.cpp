// Argument reading and checks of the desktop plug-ins, which run before any
// dialog, browser or clipboard is touched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/plugins/dialog/dialog_args.h"
#include "shell/plugins/opener/browser_url.h"
#include "shell/plugins/theme/theme_name.h"

namespace {

using nlohmann::json;
namespace dialog = lumecta::plugins::dialog;

// Each ASCII letter becomes a bracket class of both cases, and a leading dot is dropped. A lone
// "*" stays as it is, and other bytes are copied unchanged: "7z" gives "*.7[zZ]", and the two
// UTF-8 bytes of é pass through untouched.
TEST(ExtensionPattern, MatchesEveryLetterCaseAndKeepsOtherCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"png", "*.[pP][nN][gG]"},
        {".PNG", "*.[pP][nN][gG]"},
        {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
        {"7z", "*.7[zZ]"},
        {"*", "*"},
        {"jpg-large", "*.[jJ][pP][gG]-[lL][aA][rR][gG][eE]"},
        {"ébauche", "*.\xc3\xa9[bB][aA][uU][cC][hH][eE]"},
    };
    for (const auto& [extension, pattern] : cases) {
        auto result = dialog::extension_pattern(extension);
        ASSERT_TRUE(result) << extension << ": " << result.error();
        EXPECT_EQ(*result, pattern) << extension;
    }
}

TEST(ExtensionPattern, RefusesGlobAndPathCharactersThatWouldWidenTheFilter) {
    // Refused are the empty and bare-dot extensions, the glob characters *, ? and [, both path
    // separators, and the control bytes newline and DEL. "**" is refused even though a lone "*" is
    // accepted.
    for (const char* extension : {"", ".", "*.png", "p?g", "[pj]pg", "a/b", "a\\b", "png\n", "p\x7fng", "**"}) {
        auto result = dialog::extension_pattern(extension);
        EXPECT_FALSE(result) << json(extension).dump();
    }
}

TEST(DefaultPath, SplitsFolderAndName) {
    struct Case {
        const char* path;
        bool is_directory;
        const char* folder;
        const char* name;
    };
    // A directory keeps the whole path as the folder. A trailing slash gives an empty name, a root
    // file keeps "/" as the folder, and a path without a slash has an empty folder.
    const Case cases[] = {
        {"/home/u/out.txt", false, "/home/u", "out.txt"},
        {"/home/u/pictures", true, "/home/u/pictures", ""},
        {"/home/u/new/", false, "/home/u/new/", ""},
        {"/out.txt", false, "/", "out.txt"},
        {"out.txt", false, "", "out.txt"},
        {"sub/out.txt", false, "sub", "out.txt"},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        auto split = dialog::split_default_path(c.path, c.is_directory);
        EXPECT_EQ(split.folder, c.folder) << c.path;
        EXPECT_EQ(split.name, c.name) << c.path;
    }
}

// A missing or null title reads as empty, and a missing kind reads as Info.
TEST(DialogArgs, MessageKeepsAMissingTitleEmptyAndReadsItsKind) {
    auto plain = dialog::read_message_args(json{{"message", "Saved"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->message, "Saved");
    EXPECT_EQ(plain->title, "");
    EXPECT_EQ(plain->kind, dialog::MessageKind::Info);

    auto nulls = dialog::read_message_args(json{{"message", "x"}, {"title", nullptr}, {"kind", nullptr}});
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->title, "");

    auto warning = dialog::read_message_args(json{{"message", "x"}, {"title", "T"}, {"kind", "warning"}});
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->title, "T");
    EXPECT_EQ(warning->kind, dialog::MessageKind::Warning);
    EXPECT_EQ(dialog::read_message_args(json{{"message", "x"}, {"kind", "error"}})->kind, dialog::MessageKind::Error);
}

// The second argument selects the confirm labels OK and Cancel instead of Yes and No. Labels given
// are used as they stand, even an empty one.
TEST(DialogArgs, AskAndConfirmHaveTheirOwnDefaultLabels) {
    auto ask = dialog::read_ask_args(json{{"message", "Delete?"}}, false);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->ok_label, "Yes");
    EXPECT_EQ(ask->cancel_label, "No");
    auto confirm = dialog::read_ask_args(json{{"message", "Delete?"}}, true);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->ok_label, "OK");
    EXPECT_EQ(confirm->cancel_label, "Cancel");
    auto given = dialog::read_ask_args(json{{"message", "m"}, {"okLabel", "_Go"}, {"cancelLabel", ""}}, true);
    ASSERT_TRUE(given);
    EXPECT_EQ(given->ok_label, "_Go");
    EXPECT_EQ(given->cancel_label, "");
}

// The same arguments are read by both the open and the save reader. An empty object gives no
// multiple selection, an empty default_path and no filters.
TEST(DialogArgs, OpenAndSaveReadEveryOption) {
    json args = {{"title", "Pick"},
                 {"multiple", true},
                 {"directory", false},
                 {"defaultPath", "/tmp"},
                 {"filters", json::array({{{"name", "Images"}, {"extensions", {"png", "jpg"}}},
                                          {{"name", "All"}, {"extensions", {"*"}}}})}};
    auto open = dialog::read_open_args(args);
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(open->title, "Pick");
    EXPECT_TRUE(open->multiple);
    EXPECT_FALSE(open->directory);
    EXPECT_EQ(open->default_path, "/tmp");
    ASSERT_EQ(open->filters.size(), 2u);
    EXPECT_EQ(open->filters[0].name, "Images");
    EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));

    auto save = dialog::read_save_args(args);
    ASSERT_TRUE(save);
    EXPECT_EQ(save->filters.size(), 2u);

    auto empty = dialog::read_open_args(json::object());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->multiple);
    EXPECT_FALSE(empty->default_path);
    EXPECT_TRUE(empty->filters.empty());
}

// Errors are matched by substring. A message that is not a string reports the same text as a
// missing one.
TEST(DialogArgs, RefusesMalformedArgumentsWithTheirName) {
    const std::pair<json, const char*> cases[] = {
        {json::object(), "missing string argument `message`"},
        {json{{"message", 1}}, "missing string argument `message`"},
        {json{{"message", "m"}, {"kind", "fatal"}}, "unknown message kind fatal"},
        {json{{"message", "m"}, {"title", false}}, "`title` must be a string"},
    };
    for (const auto& [args, text] : cases) {
        auto result = dialog::read_message_args(args);
        ASSERT_FALSE(result) << args.dump();
        EXPECT_NE(result.error().find(text), std::string::npos) << result.error();
    }

    // The filters must be a list of objects, so a list holding a number fails as "must be a list".
    // The filter name appears in later messages, and each extension goes through
    // extension_pattern, which is why "*.png" is refused.
    const std::pair<json, const char*> file_cases[] = {
        {json{{"multiple", "yes"}}, "`multiple` must be a boolean"},
        {json{{"directory", 1}}, "`directory` must be a boolean"},
        {json{{"defaultPath", 3}}, "`defaultPath` must be a string"},
        {json{{"filters", "png"}}, "`filters` must be a list"},
        {json{{"filters", {1}}}, "`filters` must be a list"},
        {json{{"filters", {{{"extensions", {"png"}}}}}}, "needs a string `name`"},
        {json{{"filters", {{{"name", "Images"}}}}}, "filter Images needs a list `extensions`"},
        {json{{"filters", {{{"name", "Images"}, {"extensions", {1}}}}}}, "not a string"},
        {json{{"filters", {{{"name", "Images"}, {"extensions", {"*.png"}}}}}}, "filter Images: invalid file extension"},
    };
    for (const auto& [args, text] : file_cases) {
        auto result = dialog::read_open_args(args);
        ASSERT_FALSE(result) << args.dump();
        EXPECT_NE(result.error().find(text), std::string::npos) << result.error();
    }
}

TEST(BrowserUrl, AcceptsOnlyHttpAndHttpsWithAHost) {
    // Accepted are http and https in any letter case with a non-empty host, including user
    // information and a bracketed IPv6 host.
    for (const char* url : {"http://example.com", "https://example.com/a?b=1&c=2#d", "HTTPS://EXAMPLE.COM",
                            "http://127.0.0.1:8080/", "https://user@example.com/", "https://[::1]/"}) {
        EXPECT_TRUE(lumecta::plugins::opener::check_browser_url(url)) << url;
    }
    // Refused are other schemes, text without a scheme, a missing "//", an empty host, spaces,
    // tabs, newlines and a leading space.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "JavaScript://%0aalert(1)", "data:text/html,x",
                            "mailto:a@b.c", "ftp://example.com", "httpx://example.com", "/etc/passwd", "example.com",
                            "", "http:example.com", "https:///path", "http://", "https://?q", "https://example.com/a b",
                            "https://example.com/\nx", "https://example.com/\tx", " https://example.com"}) {
        EXPECT_FALSE(lumecta::plugins::opener::check_browser_url(url)) << json(url).dump();
    }
}

TEST(BrowserUrl, NamesTheRefusedScheme) {
    auto refused = lumecta::plugins::opener::check_browser_url("javascript:alert(1)");
    ASSERT_FALSE(refused);
    // The refusal names the scheme with its colon.
    EXPECT_EQ(refused.error(), "only http: and https: addresses can be opened in the browser, not javascript:");
}

TEST(ThemeName, FollowsTheOverrideFirstThenNameAndPreference) {
    using lumecta::plugins::theme::theme_name;
    struct Case {
        std::optional<std::string> override_;
        const char* name;
        bool prefer_dark;
        const char* expected;
    };
    // An override decides alone: ":dark" or a "-dark" name makes it dark, and any other override
    // gives light even when dark is preferred. Without an override, a name ending in "-dark" in
    // either case means dark, while "Darkness" does not.
    const Case cases[] = {
        {std::nullopt, "Adwaita", false, "light"},
        {std::nullopt, "Adwaita", true, "dark"},
        {std::nullopt, "Adwaita-dark", false, "dark"},
        {std::nullopt, "Materia-Dark", false, "dark"},
        {std::nullopt, "Darkness", false, "light"},
        {std::nullopt, "", false, "light"},
        {std::string("Adwaita:dark"), "Adwaita", false, "dark"},
        {std::string("Adwaita-dark"), "Adwaita", false, "dark"},
        // The override replaces the preference, as it does in the toolkit.
        {std::string("Adwaita"), "Adwaita", true, "light"},
        {std::string("Adwaita:light"), "Adwaita-dark", false, "light"},
        // An empty override counts as none.
        {std::string(""), "Adwaita", true, "dark"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(theme_name(c.override_, c.name, c.prefer_dark), c.expected)
            << c.override_.value_or("(none)") << " " << c.name << " " << c.prefer_dark;
}

}  // namespace
