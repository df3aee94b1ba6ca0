#include "shell/plugins/autostart/autostart.h"

#include <system_error>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/text_file.h"

namespace lumecta::plugins {

Result<std::string> autostart_exec_line(std::string_view exe_path) {
    if (exe_path.empty() || exe_path.front() != '/')
        return make_error("the autostart entry needs an absolute executable path, not \"" +
                          std::string(exe_path) + "\"");
    // Two layers of escaping apply. Inside a quoted argument, " ` $ and \ take a
    // backslash; the whole value is then a key-file string, where every backslash
    // is doubled. A literal % must be written %% so it is not read as a field code.
    std::string quoted = "\"";
    for (char c : exe_path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return make_error("the executable path holds a control character and cannot be written "
                              "into an autostart entry");
        switch (c) {
        case '"':
        case '`':
        case '$':
            quoted += "\\\\";
            quoted += c;
            break;
        case '\\':
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        default:
            quoted += c;
        }
    }
    quoted += "\" --hidden";
    return quoted;
}

Autostart::Autostart(std::filesystem::path xdg_config_home, std::string exe_path)
    : m_entry(std::move(xdg_config_home) / "autostart" / kAutostartEntryName), m_exe_path(std::move(exe_path)) {}

Result<std::string> Autostart::entry_text() const {
    auto exec = autostart_exec_line(m_exe_path);
    if (!exec)
        return exec;
    // TryExec makes the entry inert once the program is gone (the package removed):
    // desktops skip it instead of failing at every log-on. It is a plain key-file
    // string, where only the backslash needs escaping.
    std::string try_exec;
    for (char c : m_exe_path)
        try_exec += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Lumecta\n"
           "Comment=Start Lumecta in the tray at log-on\n"
           "Icon=com.orvex.lumectawin\n"
           "TryExec=" +
           try_exec +
           "\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool Autostart::is_enabled() const {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(m_entry, ec))
        return false;
    auto text = platform::read_text_file(m_entry);
    if (!text)
        return false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

Status Autostart::enable() const {
    auto text = entry_text();
    if (!text)
        return make_error(text.error());
    return platform::write_file_atomically(m_entry, *text);
}

Status Autostart::disable() const {
    std::error_code ec;
    std::filesystem::remove(m_entry, ec);
    if (ec)
        return make_error("cannot remove the autostart entry " + m_entry.string() + ": " + ec.message());
    return ok_status();
}

Result<nlohmann::json> autostart_dispatch(Autostart& autostart, std::string_view op) {
    if (op == "is_enabled")
        return nlohmann::json(autostart.is_enabled());
    if (op == "enable") {
        auto status = autostart.enable();
        if (!status)
            return make_error(status.error());
        return nlohmann::json(nullptr);
    }
    if (op == "disable") {
        auto status = autostart.disable();
        if (!status)
            return make_error(status.error());
        return nlohmann::json(nullptr);
    }
    return make_error("unknown autostart operation \"" + std::string(op) + "\"");
}

}  // namespace lumecta::plugins
