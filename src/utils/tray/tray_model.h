#pragma once

#include <array>
#include <mutex>
#include <string>
#include <string_view>

namespace lumecta::tray {

// The languages of the tray menu, one per column of its title table.
enum class MenuLanguage { Zh, ZhTw, En, Ja };

inline constexpr std::size_t kMenuItemCount = 6;

// One menu item: its id (what a click reports) and its title in one language.
struct MenuItem {
    std::string_view id;
    std::string_view title;
};

// The column a locale text picks. The front end's codes "zhtw", "en" and "ja" are
// matched exactly; every other text, "zh" and "auto" included, picks Simplified Chinese.
MenuLanguage menu_language(std::string_view locale);

// The front end's code of a menu language ("zh", "zhtw", "en", "ja").
std::string_view language_code(MenuLanguage language);

// The stored `locale` of the settings text read at start, or "auto" when the text
// is not JSON, is not an object or has no text member `locale`.
std::string stored_locale(std::string_view settings_text);

// The six items in display order (the separator before `quit` is the menu's own
// business), titled in `language`.
std::array<MenuItem, kMenuItemCount> menu_items(MenuLanguage language);

// True on systems whose tray cannot be relabelled while it runs: those whose long
// version name begins with "Windows 7".
bool relabelling_unsupported(std::string_view os_long_version);

// What the tray menu currently shows. The menu itself is built by the window shell
// from this state; commands change it from worker threads, so every access locks.
class TrayModel {
public:
    enum class Relabel {
        // The titles now follow the asked language (which may be the one they had).
        Applied,
        // The system cannot relabel the tray; the titles stay as they were.
        Unsupported,
    };

    explicit TrayModel(MenuLanguage language = MenuLanguage::Zh) : m_language(language) {}
    TrayModel(const TrayModel&) = delete;
    TrayModel& operator=(const TrayModel&) = delete;

    // The start-up state: the menu in the language of the stored locale.
    void start_from_settings(std::string_view settings_text);

    MenuLanguage language() const;
    std::array<MenuItem, kMenuItemCount> items() const { return menu_items(language()); }

    struct RelabelResult {
        Relabel outcome;
        // The language the menu shows after the request.
        MenuLanguage language;
    };

    // `update_tray_locale`: relabels the menu in the column `locale` picks, unless the
    // system cannot relabel a running tray.
    RelabelResult relabel(std::string_view locale, std::string_view os_long_version);

private:
    mutable std::mutex m_mutex;
    MenuLanguage m_language;
};

// The log line for one relabel request, with the asked text quoted so that no
// locale text can pass for another part of the line.
std::string relabel_log_text(std::string_view locale, TrayModel::Relabel outcome, MenuLanguage language);

}  // namespace lumecta::tray
