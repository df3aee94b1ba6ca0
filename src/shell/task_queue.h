#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumecta::shell {

// Tasks handed to the main thread from any thread and run there in the order
// they came. The shell's event loop calls drain(); `wake` tells the loop that a
// drain is due. The thread that creates the queue is its own thread, the one
// that drains it.
//
// At exit the queue is closed: tasks not run yet are dropped without running,
// because what they reach may already be gone. Dropping a task releases what it
// holds, and a release may post again (a pending reply that answers on its way
// out does); such posts are dropped as well instead of reaching a queue that is
// being destroyed.
//
// A task may hold objects that only the queue's own thread may release (the
// script engine's objects, for one). A task refused on another thread is
// therefore kept, never released: releasing it there could be exactly the
// release that must not happen off that thread, and at exit a small leak is
// harmless where a release on the wrong thread is not.
class TaskQueue {
public:
    // `wake` is called with the queue's lock held, from the posting thread, once
    // per batch of tasks; it must not post.
    explicit TaskQueue(std::function<void()> wake);
    // Closes the queue.
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Queues `task`. Once the queue is closed the task is refused and the answer is
    // false: on the queue's own thread it is released at once, on any other it is
    // kept (see above).
    bool post(std::function<void()> task);

    // Own thread. Runs the tasks queued so far; tasks they post run in the next drain.
    void drain();

    // Own thread. Refuses every later task and drops the queued ones, including
    // those that their own release posts meanwhile. Nothing is run.
    void close();

    // Whether the caller runs on the queue's own thread.
    bool on_own_thread() const { return std::this_thread::get_id() == m_own_thread; }
    std::thread::id own_thread() const { return m_own_thread; }

    // How many tasks were refused on another thread and kept.
    std::size_t kept() const { return m_kept.load(std::memory_order_relaxed); }

private:
    void keep(std::function<void()> task);

    const std::thread::id m_own_thread = std::this_thread::get_id();
    std::function<void()> m_wake;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_wake_pending = false;
    bool m_closed = false;
    std::atomic<std::size_t> m_kept{0};
};

}  // namespace lumecta::shell
