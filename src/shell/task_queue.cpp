#include "shell/task_queue.h"

#include <utility>
#include <vector>

namespace lumecta::shell {

TaskQueue::TaskQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}

TaskQueue::~TaskQueue() { close(); }

bool TaskQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            m_tasks.push_back(std::move(task));
            if (!m_wake_pending) {
                m_wake_pending = true;
                // Under the lock, so that close() cannot finish (and the loop's
                // source go away) between the decision and the call.
                if (m_wake)
                    m_wake();
            }
            return true;
        }
    }
    if (on_own_thread())
        // Released here, outside the lock, since a release may post again.
        task = nullptr;
    else
        keep(std::move(task));
    return false;
}

void TaskQueue::keep(std::function<void()> task) {
    // One list for every queue of the process, itself never freed: what it holds
    // stays reachable and is never destroyed, not even when the process's static
    // objects go.
    static std::mutex mutex;
    static auto* kept = new std::vector<std::function<void()>>();
    {
        std::lock_guard lock(mutex);
        kept->push_back(std::move(task));
    }
    m_kept.fetch_add(1, std::memory_order_relaxed);
}

void TaskQueue::drain() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
        m_wake_pending = false;
    }
    for (auto& task : tasks) {
        if (!task)
            continue;
        task();
        // Whatever the task held goes now, before the next one runs.
        task = nullptr;
    }
}

void TaskQueue::close() {
    for (;;) {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            if (m_tasks.empty())
                return;
            dropped.swap(m_tasks);
        }
        // Destroyed outside the lock; anything they post is refused by post().
        dropped.clear();
    }
}

}  // namespace lumecta::shell
