#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumecta::shell {

// A fixed set of threads that run command tasks in the order they were queued.
// Tasks are independent: several run at once and may finish in any order.
class WorkerPool {
public:
    // `drop_delay` is for tests only: each thread waits that long after a task has
    // run before it drops the task and what the task holds. A test sets it to make
    // the order certain in which a reply's main-thread work and a worker's release
    // of the finished task happen.
    explicit WorkerPool(std::size_t threads, std::chrono::milliseconds drop_delay = {});
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Finishes the queued tasks, then joins the threads.
    ~WorkerPool();

    // Same as the destructor, for when the pool must be idle before other objects
    // go away. Tasks submitted afterwards are dropped.
    void shutdown();

    void submit(std::function<void()> task);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::chrono::milliseconds m_drop_delay;
    std::vector<std::thread> m_threads;
};

}  // namespace lumecta::shell
