/*
 * Tests the tray menu model. It covers how a locale code picks a MenuLanguage, how the locale is
 * read from stored settings text, and each menu column's order and titles. It also covers
 * relabeling through TrayModel and the log line that relabeling writes. The last tests run the
 * update_tray_locale command through a real Dispatcher. For these, an AppContext is built from a
 * temporary folder, a worker pool, a fake shell and device state, whose os_name decides whether
 * relabeling applies, and the log file is then read back.
 */
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmds/commands.h"
#include "cmds/dispatcher.h"
#include "shell/worker_pool.h"
#include "../support/fake_shell.h"
#include "../support/temp_folder.h"
#include "utils/files/files.h"
#include "utils/tray/tray_model.h"

namespace lumecta::tray {
namespace {

using nlohmann::json;

// Only the exact codes zhtw, en and ja pick their own column; case changes, regional tags, a
// trailing space, unknown codes and the empty string all fall to Zh, as do zh and auto.
TEST(TrayMenuLanguage, matches_front_end_codes_exactly_and_takes_everything_else_as_zh) {
    const std::pair<const char*, MenuLanguage> cases[] = {
        {"zhtw", MenuLanguage::ZhTw}, {"en", MenuLanguage::En},    {"ja", MenuLanguage::Ja},
        {"zh", MenuLanguage::Zh},     {"auto", MenuLanguage::Zh},  {"zh-Hans", MenuLanguage::Zh},
        {"zh-TW", MenuLanguage::Zh},  {"EN", MenuLanguage::Zh},    {"en ", MenuLanguage::Zh},
        {"ja-JP", MenuLanguage::Zh},  {"", MenuLanguage::Zh},      {"fr", MenuLanguage::Zh},
    };
    for (const auto& [locale, expected] : cases)
        EXPECT_EQ(menu_language(locale), expected) << '"' << locale << '"';
}

// The locale member must be a string inside a well-formed JSON object; other members are ignored,
// while arrays, numbers, null, a missing key or the unterminated object in the last case all give
// auto.
TEST(TrayStartLocale, reads_a_text_locale_and_falls_back_to_auto_for_anything_else) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"locale":"en"})", "en"},
        {R"({"locale":"ja","token":""})", "ja"},
        {R"({"locale":"auto"})", "auto"},
        {"{}", "auto"},
        {"", "auto"},
        {"not json", "auto"},
        {R"(["en"])", "auto"},
        {R"({"locale":7})", "auto"},
        {R"({"locale":null})", "auto"},
        {R"({"locale":"en")", "auto"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(stored_locale(text), expected) << text;
}

// Calling start_from_settings again replaces the language; auto maps to Zh, so the first title
// switches from the English to the simplified Chinese text.
TEST(TrayStartLocale, stored_en_starts_english_and_stored_auto_starts_simplified_chinese) {
    TrayModel tray;
    tray.start_from_settings(R"({"locale":"en"})");
    EXPECT_EQ(tray.language(), MenuLanguage::En);
    EXPECT_EQ(tray.items()[0].title, "Screenshot");
    tray.start_from_settings(R"({"locale":"auto"})");
    EXPECT_EQ(tray.language(), MenuLanguage::Zh);
    EXPECT_EQ(tray.items()[0].title, "屏幕截图");
}

TEST(TrayMenu, keeps_display_order_and_titles_of_every_column) {
    const std::vector<std::string_view> ids = {"capture", "choose_file", "show_quick_window",
                                               "show_main_window", "settings", "quit"};
    const std::pair<MenuLanguage, std::vector<std::string_view>> columns[] = {
        {MenuLanguage::Zh, {"屏幕截图", "选择文件", "显示快捷窗口", "显示主窗口", "设置", "退出"}},
        {MenuLanguage::ZhTw, {"屏幕截圖", "選擇文件", "顯示快速窗口", "顯示主窗口", "設置", "退出"}},
        {MenuLanguage::En, {"Screenshot", "Select file", "Show quick window", "Show main window", "Settings", "Quit"}},
        {MenuLanguage::Ja,
         {"スクリーンショット", "ファイルを選択します", "クイックウィンドウを表示", "メインウィンドウを表示", "設定",
          "終了する"}},
    };
    // Checks every language column item by item against the same fixed id order.
    for (const auto& [language, titles] : columns) {
        auto items = menu_items(language);
        for (std::size_t i = 0; i < kMenuItemCount; ++i) {
            EXPECT_EQ(items[i].id, ids[i]);
            EXPECT_EQ(items[i].title, titles[i]) << language_code(language) << " " << ids[i];
        }
    }
}

// The system name is not a Windows 7 name, so every step applies, a repeated ja included, and auto
// returns the menu to Zh.
TEST(TrayRelabel, follows_every_request_and_is_harmless_when_repeated) {
    TrayModel tray;
    const std::pair<const char*, MenuLanguage> steps[] = {
        {"ja", MenuLanguage::Ja}, {"ja", MenuLanguage::Ja}, {"zhtw", MenuLanguage::ZhTw},
        {"zh-Hans", MenuLanguage::Zh}, {"en", MenuLanguage::En}, {"auto", MenuLanguage::Zh},
    };
    for (const auto& [locale, expected] : steps) {
        auto result = tray.relabel(locale, "Debian GNU/Linux 12 (bookworm)");
        EXPECT_EQ(result.outcome, TrayModel::Relabel::Applied);
        EXPECT_EQ(result.language, expected) << locale;
        EXPECT_EQ(tray.language(), expected) << locale;
    }
}

// In these cases, only names beginning with the exact text "Windows 7" are refused; the lowercase
// form and one prefixed with "Microsoft" are relabeled.
TEST(TrayRelabel, leaves_titles_unchanged_only_on_windows_7) {
    const std::pair<const char*, bool> systems[] = {
        {"Windows 7 Professional", true}, {"Windows 7", true},      {"Windows 10 Pro", false},
        {"Windows 11 Home", false},       {"unknown", false},       {"windows 7", false},
        {"Microsoft Windows 7", false},   {"", false},
    };
    for (const auto& [system, unsupported] : systems) {
        TrayModel tray(MenuLanguage::Zh);
        auto result = tray.relabel("en", system);
        // A refused relabel keeps the Zh start; an applied one moves to En.
        EXPECT_EQ(result.outcome == TrayModel::Relabel::Unsupported, unsupported) << system;
        EXPECT_EQ(tray.language(), unsupported ? MenuLanguage::Zh : MenuLanguage::En) << system;
    }
}

TEST(TrayRelabel, log_text_quotes_the_asked_locale_so_it_cannot_forge_the_line) {
    EXPECT_EQ(relabel_log_text("en", TrayModel::Relabel::Applied, MenuLanguage::En), R"(tray menu locale "en" -> en)");
    // The asked locale is quoted with its inner quote escaped, so text like x" -> ja cannot look
    // like a finished mapping.
    EXPECT_EQ(relabel_log_text("x\" -> ja", TrayModel::Relabel::Applied, MenuLanguage::Zh),
              R"(tray menu locale "x\" -> ja" -> zh)");
    // The refusal line names the language that stays.
    EXPECT_EQ(relabel_log_text("ja", TrayModel::Relabel::Unsupported, MenuLanguage::Zh),
              R"(tray menu locale "ja" not applied: this system cannot relabel the tray; menu stays zh)");
}

// Runs one request through the dispatcher and waits for its reply.
shell::Reply call(cmds::Dispatcher& dispatcher, const std::string& cmd, json args) {
    // The promise is shared so the callback can still reach it after handle returns; get blocks
    // until a reply is set, so a command that never replies hangs the test.
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto future = promise->get_future();
    dispatcher.handle(shell::Request{"settings", cmd, std::move(args), "settings"},
                      [promise](shell::Reply reply) { promise->set_value(std::move(reply)); });
    return future.get();
}

TEST(UpdateTrayLocaleCommand, relabels_the_shared_tray_and_logs_each_call_at_info) {
    test::TempFolder folder;
    ShellPlugins plugins(folder.path(), folder / "xdg", "/usr/bin/lumecta");
    fakes::FakeShell shell;
    shell::WorkerPool workers{2};
    AppContext app;
    app.shell = &shell;
    app.workers = &workers;
    app.plugins = &plugins;
    app.device_state.add_entries({{"os_name", "Debian GNU/Linux 12 (bookworm)"}});
    cmds::Dispatcher dispatcher{app};

    // The repeated ja is meant to show that a duplicate request still succeeds and still logs.
    for (const char* locale : {"ja", "ja", "zhtw"}) {
        auto reply = call(dispatcher, "update_tray_locale", json{{"locale", locale}});
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, json(nullptr));
    }
    EXPECT_EQ(app.tray.language(), MenuLanguage::ZhTw);
    // A number instead of a string is refused and leaves ZhTw in place.
    EXPECT_FALSE(call(dispatcher, "update_tray_locale", json{{"locale", 3}}));
    EXPECT_EQ(app.tray.language(), MenuLanguage::ZhTw);

    std::vector<std::string> lines;
    std::istringstream in(*platform::read_text_file(plugins.log.file()));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Three lines means one per accepted call; the refused numeric locale writes none.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with(R"([INFO][app::utils::tray] tray menu locale "ja" -> ja)")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(R"([INFO][app::utils::tray] tray menu locale "ja" -> ja)")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(R"([INFO][app::utils::tray] tray menu locale "zhtw" -> zhtw)")) << lines[2];
}

TEST(UpdateTrayLocaleCommand, leaves_the_menu_alone_on_windows_7) {
    test::TempFolder folder;
    ShellPlugins plugins(folder.path(), folder / "xdg", "/usr/bin/lumecta");
    fakes::FakeShell shell;
    shell::WorkerPool workers{1};
    AppContext app;
    app.shell = &shell;
    app.workers = &workers;
    app.plugins = &plugins;
    app.device_state.add_entries({{"os_name", "Windows 7 Ultimate"}});
    app.tray.start_from_settings(R"({"locale":"en"})");
    cmds::Dispatcher dispatcher{app};
    // The command itself still succeeds on Windows 7; only the language, set to En from settings,
    // stays as it was.
    ASSERT_TRUE(call(dispatcher, "update_tray_locale", json{{"locale", "ja"}}));
    EXPECT_EQ(app.tray.language(), MenuLanguage::En);
}

}  // namespace
}  // namespace lumecta::tray
