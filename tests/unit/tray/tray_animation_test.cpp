/*
 * Tests the tray icon animation in three parts: the mapping from steps to frame numbers, the
 * embedded artwork decoded through shell::decode_ico, and TrayAnimation's own thread. The thread
 * is watched through its callback: each frame number it passes is kept in a mutex-guarded Shown
 * list, where -1 marks the application icon being put back. Since frames arrive from another
 * thread, the tests poll with wait_until, and they check that GlobalState's "processing" entry
 * follows set_processing.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/tray/tray_animation.h"
#include "utils/tray/tray_icons.h"
#include "shell/tray_ico.h"

namespace lumecta::tray {
namespace {

using namespace std::chrono_literals;

// Builds the expected cycle with 17 pushed twice, so 29 frames fill the 30 steps and the step list
// must be one longer than the frame list.
TEST(TrayFrameSchedule, plays_29_frames_in_30_steps_with_the_eighteenth_twice) {
    std::vector<int> cycle;
    for (int step = 0; step < kStepCount; ++step)
        cycle.push_back(frame_for_step(step));
    std::vector<int> expected;
    for (int frame = 0; frame < kFrameCount; ++frame) {
        expected.push_back(frame);
        if (frame == 17)
            expected.push_back(frame);
    }
    EXPECT_EQ(cycle, expected);
    // Steps past one cycle wrap around: 48 is 18 steps into the second cycle, where the repeated
    // 17 sits, and 59 is that cycle's last step, frame 28.
    EXPECT_EQ(frame_for_step(30), 0);
    EXPECT_EQ(frame_for_step(48), 17);
    EXPECT_EQ(frame_for_step(59), 28);
}

TEST(TrayArtwork, the_embedded_icons_have_the_promised_sizes) {
    auto app = shell::decode_ico(app_icon_ico());
    ASSERT_TRUE(app) << app.error();
    std::vector<int> sizes;
    for (const auto& image : *app) {
        EXPECT_EQ(image.width, image.height);
        sizes.push_back(image.width);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 256}));
    auto png = app_icon_png();
    // More than 24 bytes makes the reads up to index 22 valid; width and height sit big-endian in
    // bytes 16 to 19 and 20 to 23, so a 1 at indexes 18 and 22 is the 0x100 of each, the other
    // bytes going unchecked.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // The header's width and height: 256 x 256.
    EXPECT_EQ(png[18], 1);
    EXPECT_EQ(png[22], 1);

    std::vector<std::vector<std::uint8_t>> seen;
    for (int frame = 0; frame < kFrameCount; ++frame) {
        auto images = shell::decode_ico(processing_frame_ico(frame));
        ASSERT_TRUE(images) << frame;
        ASSERT_EQ(images->size(), 1u);
        EXPECT_EQ((*images)[0].width, 64);
        EXPECT_EQ((*images)[0].height, 64);
        seen.push_back((*images)[0].rgba);
    }
    // Every frame is a different picture, or the animation would stutter.
    for (std::size_t a = 0; a < seen.size(); ++a)
        for (std::size_t b = a + 1; b < seen.size(); ++b)
            EXPECT_NE(seen[a], seen[b]) << a << " " << b;
    // One past the last frame gives an empty buffer, not an exception.
    EXPECT_TRUE(processing_frame_ico(kFrameCount).empty());
}

TEST(TrayArtwork, a_damaged_icon_file_is_an_error_not_a_crash) {
    auto app = app_icon_ico();
    std::vector<unsigned char> cut(app.begin(), app.begin() + 100);
    EXPECT_FALSE(shell::decode_ico(cut));
    EXPECT_FALSE(shell::decode_ico(std::vector<unsigned char>{}));
    std::vector<unsigned char> bad_offset(app.begin(), app.end());
    // An ICO header is 6 bytes, and bytes 12 to 15 of the first 16-byte directory entry hold the
    // little-endian image offset; these two writes push it far past the end of the file.
    bad_offset[6 + 12] = 0xff;
    bad_offset[6 + 15] = 0x7f;
    EXPECT_FALSE(shell::decode_ico(bad_offset));
}

// Collects what the animation shows, from its thread.
struct Shown {
    // The callback runs on the animation thread while the test reads, so every access goes through
    // this lock.
    std::mutex mutex;
    std::vector<int> frames;
    void add(int frame) {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
    }
    // Returns a snapshot, so the test can inspect it without holding the lock.
    std::vector<int> copy() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

// Polls up to 200 times, 10 ms apart, giving roughly two seconds before reporting false.
bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(TrayAnimation, two_starts_and_one_stop_run_one_animation_and_restore_the_icon) {
    GlobalState state;
    Shown shown;
    TrayAnimation animation(state, [&](int frame) { shown.add(frame); });
    animation.set_processing(true);
    // The second start must not launch a second thread.
    animation.set_processing(true);
    EXPECT_EQ(state.read("processing"), "true");
    ASSERT_TRUE(wait_until([&] { return shown.copy().size() >= 4; }));
    animation.set_processing(false);
    EXPECT_EQ(state.read("processing"), "false");
    ASSERT_TRUE(wait_until([&] { auto f = shown.copy(); return !f.empty() && f.back() == -1; }));
    // The extra wait lets any frame from a stray thread or a late tick arrive before the list is
    // judged.
    std::this_thread::sleep_for(120ms);
    auto frames = shown.copy();
    // One thread: the frames run 0, 1, 2, ... in order (two threads would repeat
    // frames), and the application icon comes last, once.
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(frames.back(), -1);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), -1), 1);
    for (std::size_t i = 0; i + 1 < frames.size(); ++i)
        EXPECT_EQ(frames[i], frame_for_step(static_cast<int>(i))) << i;
}

TEST(TrayAnimation, a_stop_without_an_animation_only_sets_the_state) {
    GlobalState state;
    Shown shown;
    TrayAnimation animation(state, [&](int frame) { shown.add(frame); });
    animation.set_processing(false);
    EXPECT_EQ(state.read("processing"), "false");
    // Gives a thread time to show something had the stop started one.
    std::this_thread::sleep_for(80ms);
    EXPECT_TRUE(shown.copy().empty());
}

TEST(TrayAnimation, restarts_after_a_stop_and_ends_with_the_program) {
    GlobalState state;
    Shown shown;
    {
        TrayAnimation animation(state, [&](int frame) { shown.add(frame); });
        animation.set_processing(true);
        animation.set_processing(false);
        animation.set_processing(true);
        ASSERT_TRUE(wait_until([&] { return shown.copy().size() >= 3; }));
        // Leaving the scope while it runs ends the thread (no hang, no crash).
    }
    // The count must stay the same after the object is destroyed, showing its thread ended with
    // it.
    auto count = shown.copy().size();
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(shown.copy().size(), count);
}

}  // namespace
}  // namespace lumecta::tray
