#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace lumecta::shell {

// Tasks handed to the main thread from any thread and run there in the order
// they came. The shell's event loop calls drain(); `wake` tells the loop that a
// drain is due.
//
// At exit the queue is closed: tasks not run yet are dropped without running,
// because what they reach may already be gone. Dropping a task releases what it
// holds, and a release may post again (a pending reply that answers on its way
// out does); such posts are dropped as well instead of reaching a queue that is
// being destroyed.
class TaskQueue {
public:
    // `wake` is called with the queue's lock held, from the posting thread, once
    // per batch of tasks; it must not post.
    explicit TaskQueue(std::function<void()> wake);
    // Closes the queue.
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Queues `task`. Once the queue is closed the task is dropped at once and the
    // answer is false.
    bool post(std::function<void()> task);

    // Main thread. Runs the tasks queued so far; tasks they post run in the next drain.
    void drain();

    // Refuses every later task and drops the queued ones, including those that
    // their own release posts meanwhile. Nothing is run.
    void close();

private:
    std::function<void()> m_wake;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_wake_pending = false;
    bool m_closed = false;
};

}  // namespace lumecta::shell
