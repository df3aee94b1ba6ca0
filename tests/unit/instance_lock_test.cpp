/*
 * Tests take_instance_lock, which creates locks/com.orvex.lumecta under the given folder and locks
 * it through a platform::FileLock. A forked child checks that another process sees the lock as
 * HeldElsewhere, and dropping the holder frees it again. Further cases check that an existing lock
 * file keeps its contents and that a folder or file blocking the path gives an error rather than a
 * held lock.
 */
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "utils/files/files.h"

using namespace lumecta;
namespace fs = std::filesystem;

namespace {

// The folder name carries the test name and process id, and is wiped first so leftover contents
// cannot change an outcome.
fs::path fresh_folder(const char* name) {
    auto dir = fs::temp_directory_path() / (std::string("lumecta-lock-") + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(InstanceLock, creates_its_folders_and_refuses_a_second_holder) {
    auto root = fresh_folder("second");
    platform::FileLock first;
    ASSERT_EQ(*files::take_instance_lock(root / "deep/share", first), platform::LockOutcome::Acquired);
    EXPECT_TRUE(fs::exists(root / "deep/share/locks/com.orvex.lumecta"));

    // Another process sees the lock as held; once the holder ends it is free again.
    pid_t child = fork();
    if (child == 0) {
        platform::FileLock other;
        auto outcome = files::take_instance_lock(root / "deep/share", other);
        // _exit skips gtest teardown and static destructors in the child; the exit code alone
        // carries the verdict to the parent.
        _exit(outcome && *outcome == platform::LockOutcome::HeldElsewhere ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Assigning an empty FileLock drops the held one, which frees the lock for the next take.
    first = platform::FileLock();
    platform::FileLock again;
    EXPECT_EQ(*files::take_instance_lock(root / "deep/share", again), platform::LockOutcome::Acquired);
}

TEST(InstanceLock, never_truncates_the_lock_file) {
    auto root = fresh_folder("keep");
    fs::create_directories(root / "locks");
    std::ofstream(root / "locks/com.orvex.lumecta") << "kept";
    platform::FileLock lock;
    ASSERT_TRUE(files::take_instance_lock(root, lock));
    // 4 bytes is the length of "kept", so taking the lock left the contents as they were.
    EXPECT_EQ(fs::file_size(root / "locks/com.orvex.lumecta"), 4u);
}

TEST(InstanceLock, an_unopenable_lock_file_is_an_error_not_a_held_lock) {
    auto root = fresh_folder("dir");
    fs::create_directories(root / "locks/com.orvex.lumecta");  // a folder where the file should be
    platform::FileLock lock;
    auto outcome = files::take_instance_lock(root, lock);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("os error"), std::string::npos) << outcome.error();

    auto blocked = fresh_folder("blocked");
    std::ofstream(blocked / "locks") << "a file where the folder should be";
    EXPECT_FALSE(files::take_instance_lock(blocked, lock));
}
