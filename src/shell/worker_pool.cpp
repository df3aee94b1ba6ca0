/*
 * Threads share one deque guarded by m_mutex and sleep on m_wake until it holds a task or
 * m_stopping is set. submit wakes one thread, and shutdown wakes all of them and joins them.
 */
#include "shell/worker_pool.h"

namespace lumecta::shell {

WorkerPool::WorkerPool(std::size_t threads, std::chrono::milliseconds drop_delay) : m_drop_delay(drop_delay) {
    // A pool asked for zero threads still gets one to run its tasks.
    if (threads == 0)
        threads = 1;
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Returns only once stopping is set and the queue is empty, so tasks queued before
            // shutdown still run first.
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The pool's threads outlive any one task: a task that throws is dropped
        // instead of taking the process down with it.
        try {
            task();
        } catch (...) {
        }
        if (m_drop_delay.count() > 0)
            std::this_thread::sleep_for(m_drop_delay);
        // The task and what it holds are released outside the lock, after the optional delay.
        task = nullptr;
    }
}

}  // namespace lumecta::shell
