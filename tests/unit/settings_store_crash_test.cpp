#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "shell/plugins/store/settings_store.h"
#include "support/temp_folder.h"
#include "utils/app/settings_defaults.h"
#include "utils/files/files.h"

namespace lumecta::plugins {
namespace {

using nlohmann::json;

// A child process saves the store over and over, each time with a different and
// fairly large content, and is killed at a random moment. Whatever moment the
// kill hits, settings.json must still be one whole JSON object: the old one or
// the new one, never a torn mixture or an empty file.
TEST(SettingsStoreCrash, KillDuringSaveNeverLeavesATornFile) {
    test::TempFolder config;
    const auto file = config / "settings.json";
    {
        SettingsStore first(file, app::settings_defaults());
        ASSERT_TRUE(first.save());
    }
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    constexpr int kRounds = 150;
    int killed_mid_run = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SettingsStore store(file, app::settings_defaults());
            for (int i = 0;; ++i) {
                // 200 KB per save, so a write takes long enough to be interrupted.
                store.set("token", std::string(200 * 1024, static_cast<char>('a' + (i + round) % 26)));
                store.set("serve_local_port", i);
                if (!store.save())
                    _exit(2);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++killed_mid_run;

        auto text = platform::read_text_file(file);
        ASSERT_TRUE(text) << "round " << round << ": " << text.error();
        const json parsed = json::parse(*text, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << "round " << round << ": torn file of " << text->size() << " bytes";
        const auto& token = parsed.at("token").get_ref<const std::string&>();
        // Every save writes one letter throughout; a mixture would mean a torn write.
        if (!token.empty()) {
            ASSERT_EQ(token.find_first_not_of(token.front()), std::string::npos) << "round " << round;
        }
    }
    EXPECT_EQ(killed_mid_run, kRounds);

    // Temporary files of killed saves may remain, but never under the real name,
    // and a fresh store loads the survivor.
    SettingsStore reader(file, app::settings_defaults());
    EXPECT_TRUE(reader.load());
}

}  // namespace
}  // namespace lumecta::plugins
