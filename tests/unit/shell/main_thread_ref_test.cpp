// References that may only be given up on the main thread: wherever the last holder
// drops one, the release happens on the main thread, and at exit it is kept rather
// than released anywhere else.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "shell/main_thread_ref.h"
#include "shell/task_queue.h"

namespace lumecta::shell {
namespace {

// Stands in for an engine object: counts its references and notes where the last
// one went.
struct Counted {
    std::atomic<int> refs{1};
    std::atomic<bool> released{false};
    std::thread::id released_on;
};

void unref_counted(Counted* object) {
    if (--object->refs == 0) {
        object->released_on = std::this_thread::get_id();
        object->released = true;
    }
}

using Ref = MainThreadRef<Counted, unref_counted>;

struct Deltas {
    MainThreadReleases before = main_thread_releases();
    MainThreadReleases now() const {
        auto after = main_thread_releases();
        return {after.on_main - before.on_main, after.handed_over - before.handed_over, after.kept - before.kept,
                after.off_main - before.off_main};
    }
};

TEST(MainThreadRef, dropped_on_the_main_thread_is_released_there_at_once) {
    Deltas deltas;
    auto queue = std::make_shared<TaskQueue>(nullptr);
    Counted object;
    { Ref ref(queue, &object); }
    EXPECT_TRUE(object.released);
    EXPECT_EQ(object.released_on, std::this_thread::get_id());
    EXPECT_EQ(deltas.now().on_main, 1u);
    EXPECT_EQ(deltas.now().off_main, 0u);
}

TEST(MainThreadRef, dropped_on_another_thread_is_released_by_the_main_thread) {
    Deltas deltas;
    auto queue = std::make_shared<TaskQueue>(nullptr);
    Counted object;
    Ref ref(queue, &object);
    std::thread([held = std::move(ref)]() mutable { held.reset(); }).join();
    EXPECT_FALSE(object.released) << "released on the thread that dropped it";
    queue->drain();
    EXPECT_TRUE(object.released);
    EXPECT_EQ(object.released_on, std::this_thread::get_id());
    EXPECT_EQ(deltas.now().handed_over, 1u);
    EXPECT_EQ(deltas.now().off_main, 0u);
}

// At exit the main thread closes its queue: what another thread drops after that
// is kept; what was on its way is released by the closing main thread.
TEST(MainThreadRef, at_exit_a_reference_is_released_on_the_main_thread_or_kept) {
    Deltas deltas;
    auto queue = std::make_shared<TaskQueue>(nullptr);
    Counted on_its_way;
    Counted late;
    Ref first(queue, &on_its_way);
    Ref second(queue, &late);
    std::thread([held = std::move(first)]() mutable { held.reset(); }).join();
    queue->close();
    EXPECT_TRUE(on_its_way.released);
    EXPECT_EQ(on_its_way.released_on, std::this_thread::get_id());
    std::thread([held = std::move(second)]() mutable { held.reset(); }).join();
    EXPECT_FALSE(late.released);
    EXPECT_EQ(queue->kept(), 1u);
    EXPECT_EQ(deltas.now().kept, 1u);
    EXPECT_EQ(deltas.now().handed_over, 1u);
    EXPECT_EQ(deltas.now().off_main, 0u);
}

// Replies answered and dropped on workers in any order while the main thread
// drains: every reference is released once, on the main thread.
TEST(MainThreadRef, references_dropped_by_many_threads_are_all_released_on_the_main_thread) {
    Deltas deltas;
    auto queue = std::make_shared<TaskQueue>(nullptr);
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::unique_ptr<Counted>> objects;
    for (int i = 0; i < kThreads * kEach; ++i)
        objects.push_back(std::make_unique<Counted>());
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto shared = std::make_shared<Ref>(queue, objects[static_cast<std::size_t>(t * kEach + i)].get());
                // Half go to the main thread in a task that uses them, as a reply does; the
                // worker's copy goes last or first, as it happens.
                if (i % 2 == 0)
                    queue->post([shared] { ASSERT_NE(shared->get(), nullptr); });
            }
            ++finished;
        });
    while (finished < kThreads)
        queue->drain();
    for (auto& worker : workers)
        worker.join();
    queue->drain();
    queue->drain();
    for (const auto& object : objects) {
        ASSERT_TRUE(object->released);
        ASSERT_EQ(object->released_on, std::this_thread::get_id());
    }
    auto counted = deltas.now();
    EXPECT_EQ(counted.on_main + counted.handed_over, static_cast<std::uint64_t>(kThreads * kEach));
    EXPECT_EQ(counted.off_main, 0u);
}

}  // namespace
}  // namespace lumecta::shell
