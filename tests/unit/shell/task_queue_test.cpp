// The main thread's task queue, above all at exit: a closed queue drops what it
// holds, runs nothing, and survives tasks whose release posts again.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/task_queue.h"

namespace {

using lumecta::shell::TaskQueue;

// Posts `task` into `queue` when destroyed, as a pending reply does when the
// last command holding it lets go without answering.
struct PostsOnRelease {
    TaskQueue* queue;
    std::function<void()> task;
    ~PostsOnRelease() { queue->post(task); }
};

TEST(TaskQueue, RunsTasksInOrderAndWakesOncePerBatch) {
    int wakes = 0;
    TaskQueue queue([&] { ++wakes; });
    std::vector<std::string> ran;
    queue.post([&] { ran.push_back("a"); });
    queue.post([&] {
        ran.push_back("b");
        // Posted while draining: runs in the next drain, after a new wake.
        queue.post([&] { ran.push_back("d"); });
    });
    queue.post([&] { ran.push_back("c"); });
    EXPECT_EQ(wakes, 1);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(wakes, 2);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(TaskQueue, ClosingDropsQueuedTasksWithoutRunningThemAndReleasesWhatTheyHold) {
    bool ran = false;
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    auto queue = std::make_unique<TaskQueue>(nullptr);
    queue->post([&ran, held = std::move(held)] { ran = true; });
    queue.reset();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

TEST(TaskQueue, TasksPostedByADroppedTasksReleaseAreDroppedToo) {
    int wakes = 0;
    bool ran = false;
    auto held = std::make_shared<int>(2);
    std::weak_ptr<int> watch = held;
    auto queue = std::make_unique<TaskQueue>([&] { ++wakes; });
    // A chain: dropping the first task posts a second, which holds `held`.
    std::shared_ptr<PostsOnRelease> chain(
        new PostsOnRelease{queue.get(), [&ran, held = std::move(held)] { ran = true; }});
    queue->post([chain = std::move(chain)] {});
    queue->close();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(wakes, 1);
    // Later posts are refused and released at once, without a wake.
    auto late = std::make_shared<int>(3);
    std::weak_ptr<int> late_watch = late;
    EXPECT_FALSE(queue->post([late = std::move(late)] {}));
    EXPECT_TRUE(late_watch.expired());
    queue->drain();
    EXPECT_FALSE(ran);
    EXPECT_EQ(wakes, 1);
}

// Tasks may hold what only the queue's own thread may release (the script
// engine's objects). A task refused on another thread at exit is kept, never
// released there; every other task is run or released on the queue's thread.
TEST(TaskQueue, EveryTaskPostedWhileClosingIsRunReleasedOnItsThreadOrKept) {
    struct CountsRelease {
        std::atomic<int>* released;
        std::atomic<int>* released_elsewhere;
        std::thread::id own_thread;
        ~CountsRelease() {
            ++*released;
            if (std::this_thread::get_id() != own_thread)
                ++*released_elsewhere;
        }
    };
    std::atomic<int> released{0};
    std::atomic<int> released_elsewhere{0};
    std::atomic<int> ran{0};
    auto queue = std::make_unique<TaskQueue>(nullptr);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                std::shared_ptr<CountsRelease> counted(
                    new CountsRelease{&released, &released_elsewhere, queue->own_thread()});
                queue->post([&ran, counted = std::move(counted)] { ++ran; });
            }
        });
    queue->drain();
    queue->close();
    for (auto& poster : posters)
        poster.join();
    const auto kept = static_cast<int>(queue->kept());
    queue.reset();
    EXPECT_EQ(released_elsewhere.load(), 0);
    EXPECT_EQ(released.load() + kept, 2000);
    EXPECT_LE(ran.load(), 2000);
}

TEST(TaskQueue, ATaskRefusedOnAnotherThreadIsKeptNotReleased) {
    auto held = std::make_shared<int>(4);
    std::weak_ptr<int> watch = held;
    TaskQueue queue(nullptr);
    queue.close();
    std::thread([&] { EXPECT_FALSE(queue.post([held = std::move(held)] {})); }).join();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(queue.kept(), 1u);
}

}  // namespace
