#include "utils/app/settings_defaults.h"

namespace lumecta::app {

nlohmann::ordered_json settings_defaults() {
    nlohmann::ordered_json defaults = nlohmann::ordered_json::object();
    defaults["user"] = nullptr;
    defaults["token"] = "";
    defaults["locale"] = "auto";
    defaults["ocr_text_lang"] = "zh-Hans,zh-Hant,en-US";
    defaults["should_pop_window"] = true;
    defaults["should_compose_text"] = true;
    defaults["should_window_pin"] = false;
    defaults["should_img_display"] = true;
    defaults["should_tray_loading"] = true;
    defaults["should_show_btn_tips"] = true;
    defaults["export_file_name_format"] = "{y}{m}{d}_{f}";
    defaults["shortcuts_capture"] = "";
    defaults["shortcuts_toggle_quick"] = "";
    defaults["capture_mode"] = "general";
    defaults["should_copy_result"] = true;
    defaults["should_parse_img_class"] = false;
    defaults["should_offline"] = false;
    // The local server serves this computer only unless the user chooses another
    // address, which then also needs the access token.
    defaults["serve_local_addr"] = "127.0.0.1";
    defaults["serve_local_port"] = 8888;
    return defaults;
}

}  // namespace lumecta::app
