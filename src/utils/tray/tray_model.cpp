/*
 * Maps a locale text to one of four title columns and builds the six tray items from it. It also
 * reads the stored locale out of the settings JSON and formats one log line per relabel request.
 * TrayModel holds the current language behind a mutex: start_from_settings seeds it, and relabel
 * either replaces it or, on a system with a "Windows 7" version name, leaves it as it is. The
 * items always pair kItemIds with the chosen column by position.
 */
#include "utils/tray/tray_model.h"

#include <nlohmann/json.hpp>

namespace lumecta::tray {
namespace {

// Every title table below is read by index against this one, so an id and its title must sit at
// the same position in both.
constexpr std::array<std::string_view, kMenuItemCount> kItemIds = {
    "capture", "choose_file", "show_quick_window", "show_main_window", "settings", "quit",
};

// Titles by language, in the order of kItemIds.
constexpr std::array<std::string_view, kMenuItemCount> kZh = {
    "屏幕截图", "选择文件", "显示快捷窗口", "显示主窗口", "设置", "退出",
};
constexpr std::array<std::string_view, kMenuItemCount> kZhTw = {
    "屏幕截圖", "選擇文件", "顯示快速窗口", "顯示主窗口", "設置", "退出",
};
constexpr std::array<std::string_view, kMenuItemCount> kEn = {
    "Screenshot", "Select file", "Show quick window", "Show main window", "Settings", "Quit",
};
constexpr std::array<std::string_view, kMenuItemCount> kJa = {
    "スクリーンショット", "ファイルを選択します", "クイックウィンドウを表示", "メインウィンドウを表示", "設定", "終了する",
};

// Zh, and any value outside the four named ones, falls out of the switch to kZh.
const std::array<std::string_view, kMenuItemCount>& titles_of(MenuLanguage language) {
    switch (language) {
        case MenuLanguage::ZhTw:
            return kZhTw;
        case MenuLanguage::En:
            return kEn;
        case MenuLanguage::Ja:
            return kJa;
        case MenuLanguage::Zh:
            break;
    }
    return kZh;
}

}  // namespace

// The comparison is exact and case-sensitive, so "zh-TW", "EN" or "Ja" all pick Simplified
// Chinese.
MenuLanguage menu_language(std::string_view locale) {
    if (locale == "zhtw")
        return MenuLanguage::ZhTw;
    if (locale == "en")
        return MenuLanguage::En;
    if (locale == "ja")
        return MenuLanguage::Ja;
    return MenuLanguage::Zh;
}

std::string_view language_code(MenuLanguage language) {
    switch (language) {
        case MenuLanguage::ZhTw:
            return "zhtw";
        case MenuLanguage::En:
            return "en";
        case MenuLanguage::Ja:
            return "ja";
        case MenuLanguage::Zh:
            break;
    }
    return "zh";
}

// Parsing without exceptions turns invalid JSON into a discarded value, which is not an object; so
// "not json", "[1]" and {"locale": 3} all give "auto", which menu_language then maps to Zh.
std::string stored_locale(std::string_view settings_text) {
    auto settings = nlohmann::json::parse(settings_text, nullptr, false);
    if (!settings.is_object())
        return "auto";
    auto locale = settings.find("locale");
    if (locale == settings.end() || !locale->is_string())
        return "auto";
    return locale->get<std::string>();
}

// The titles are views of string literals, so the returned items stay valid after the model
// changes language.
std::array<MenuItem, kMenuItemCount> menu_items(MenuLanguage language) {
    const auto& titles = titles_of(language);
    std::array<MenuItem, kMenuItemCount> items;
    for (std::size_t i = 0; i < kMenuItemCount; ++i)
        items[i] = MenuItem{kItemIds[i], titles[i]};
    return items;
}

// A prefix match that is case-sensitive: "Windows 7 Service Pack 1" is refused, while "Windows 10"
// and "windows 7" are not.
bool relabelling_unsupported(std::string_view os_long_version) { return os_long_version.starts_with("Windows 7"); }

// The settings are parsed before the lock is taken, so the lock covers only the assignment.
void TrayModel::start_from_settings(std::string_view settings_text) {
    auto language = menu_language(stored_locale(settings_text));
    std::lock_guard lock(m_mutex);
    m_language = language;
}

MenuLanguage TrayModel::language() const {
    std::lock_guard lock(m_mutex);
    return m_language;
}

// The check and the change happen under one lock. When relabelling is refused, the reported
// language is the unchanged current one, whatever `locale` would have picked.
TrayModel::RelabelResult TrayModel::relabel(std::string_view locale, std::string_view os_long_version) {
    std::lock_guard lock(m_mutex);
    if (relabelling_unsupported(os_long_version))
        return {Relabel::Unsupported, m_language};
    m_language = menu_language(locale);
    return {Relabel::Applied, m_language};
}

std::string relabel_log_text(std::string_view locale, TrayModel::Relabel outcome, MenuLanguage language) {
    // Dumping as JSON quotes the text and escapes quotes and control characters, and the replace
    // handler puts U+FFFD for invalid UTF-8 instead of throwing. For example, "en" gives: tray
    // menu locale "en" -> en.
    std::string asked = nlohmann::json(std::string(locale)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (outcome == TrayModel::Relabel::Unsupported)
        return "tray menu locale " + asked + " not applied: this system cannot relabel the tray; menu stays " +
               std::string(language_code(language));
    return "tray menu locale " + asked + " -> " + std::string(language_code(language));
}

}  // namespace lumecta::tray
