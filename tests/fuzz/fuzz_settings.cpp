// Fuzzes loading settings.json: whatever the file holds, loading ends in the
// merged map or a refusal, never in a crash, and every key keeps a value of its
// default's kind (a file value of another kind must not reach the views).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/plugins/store/settings_store.h"
#include "utils/app/settings_defaults.h"

namespace {

std::filesystem::path settings_file() {
    static const std::filesystem::path file = [] {
        auto folder = std::filesystem::temp_directory_path() / ("lumecta-fuzz-settings-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        return folder / "settings.json";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = settings_file();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const nlohmann::ordered_json defaults = lumecta::app::settings_defaults();
    lumecta::plugins::SettingsStore store(file, defaults);
    (void)store.load();
    if (store.keys().size() != store.length())
        std::abort();
    for (const auto& [key, fallback] : defaults.items()) {
        const nlohmann::json value = store.get(key);
        if (!fallback.is_null() && value.type() != fallback.type() &&
            !(fallback.is_number() && value.is_number()))
            std::abort();
    }
    return 0;
}
