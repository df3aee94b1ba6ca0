#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <glib.h>

#include "common/result.h"
#include "shell/shell.h"

namespace lumecta::shell::gtk {

// The part of a main-thread service that other threads may touch: whether it has
// closed. A closed service refuses every call at once, because the main loop that
// would run the call may never turn again.
class MainThreadGate {
public:
    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    // Answers false when the gate was closed already.
    bool close() {
        std::lock_guard lock(m_mutex);
        return !std::exchange(m_closed, true);
    }

private:
    mutable std::mutex m_mutex;
    bool m_closed = false;
};

inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

inline Error quitting_error() { return make_error("the application is quitting"); }

template <typename T>
using Completion = std::function<void(Result<T>)>;

// Runs `work` on the main thread and waits until it calls its completion, which it
// may do at once or later from the main loop (a desktop service answering). The
// wait ends early when `gate` closes. Called on the main thread itself, the main
// loop keeps turning while the completion is waited for.
template <typename T>
Result<T> wait_on_main(Shell& shell, const std::shared_ptr<MainThreadGate>& gate,
                       std::function<void(Completion<T>)> work) {
    if (gate->closed())
        return quitting_error();

    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<T>> result;
    };
    auto waiter = std::make_shared<Waiter>();
    Completion<T> complete = [waiter](Result<T> result) {
        std::lock_guard lock(waiter->mutex);
        if (waiter->result)
            return;
        waiter->result.emplace(std::move(result));
        waiter->done.notify_all();
    };
    auto has_result = [waiter] {
        std::lock_guard lock(waiter->mutex);
        return waiter->result.has_value();
    };

    if (on_main_thread()) {
        work(complete);
        while (!has_result() && !gate->closed())
            g_main_context_iteration(nullptr, TRUE);
    } else {
        shell.post([gate, complete, work = std::move(work)] {
            if (gate->closed())
                complete(quitting_error());
            else
                work(complete);
        });
        std::unique_lock lock(waiter->mutex);
        while (!waiter->result) {
            waiter->done.wait_for(lock, std::chrono::milliseconds(100));
            if (!waiter->result && gate->closed())
                return quitting_error();
        }
    }
    std::lock_guard lock(waiter->mutex);
    if (!waiter->result)
        return quitting_error();
    return std::move(*waiter->result);
}

}  // namespace lumecta::shell::gtk
