#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "shell/task_queue.h"

namespace lumecta::shell {

// What became of the references held through MainThreadRef in this process.
struct MainThreadReleases {
    // Given up on the main thread, where they were dropped.
    std::uint64_t on_main = 0;
    // Dropped on another thread and given up by the main thread afterwards.
    std::uint64_t handed_over = 0;
    // Dropped on another thread once the main thread had stopped taking tasks
    // (the process is ending): deliberately never given up.
    std::uint64_t kept = 0;
    // Given up on another thread. The type below makes this impossible; the count
    // is taken where the reference is given up, so that a test can show it stays 0.
    std::uint64_t off_main = 0;
};

MainThreadReleases main_thread_releases();

namespace detail {
enum class Released { OnMain, HandedOver, Kept, OffMain };
void count_release(Released how);
}  // namespace detail

// One reference on an object that may only be released on the main thread: the
// script engine's contexts and values and WebKit's objects, whose release on
// another thread races with the main thread's use of the same engine (a crash
// inside the engine, far from the cause). `main_queue` is the main thread's task
// queue.
//
// The reference may travel with work to any thread and be dropped there; the
// release itself always happens on the main thread. A reference dropped on
// another thread is handed to the main thread in a task. Once the queue is closed
// (the process is ending) such a task is refused and kept, so the reference is
// kept too, never released off the main thread.
//
// `Unref` gives up one reference (g_object_unref, say).
template <typename T, void (*Unref)(T*)>
class MainThreadRef {
public:
    MainThreadRef() = default;
    // Takes over one reference the caller holds on `object`.
    MainThreadRef(std::shared_ptr<TaskQueue> main_queue, T* object) : m_main(std::move(main_queue)), m_object(object) {}
    MainThreadRef(MainThreadRef&& other) noexcept
        : m_main(std::move(other.m_main)), m_object(std::exchange(other.m_object, nullptr)) {}
    MainThreadRef& operator=(MainThreadRef&& other) noexcept {
        if (this != &other) {
            reset();
            m_main = std::move(other.m_main);
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    MainThreadRef(const MainThreadRef&) = delete;
    MainThreadRef& operator=(const MainThreadRef&) = delete;
    ~MainThreadRef() { reset(); }

    // Main thread only: the object, to be used there.
    T* get() const {
        assert(!m_main || m_main->on_own_thread());
        return m_object;
    }
    explicit operator bool() const { return m_object != nullptr; }

    // Gives the reference up: at once on the main thread, else by way of a task
    // for the main thread.
    void reset() {
        T* object = std::exchange(m_object, nullptr);
        std::shared_ptr<TaskQueue> queue = std::move(m_main);
        if (!object)
            return;
        if (queue->on_own_thread()) {
            release(object, queue->own_thread(), detail::Released::OnMain);
            return;
        }
        // The task itself releases nothing; the object goes when the task does,
        // after it ran, or when a closing queue drops it, both on the main thread.
        // A closed queue keeps the task it refuses here, and the object with it.
        if (!queue->post([handed = std::make_shared<HandedOver>(object, queue->own_thread())] {}))
            detail::count_release(detail::Released::Kept);
    }

private:
    // A reference on its way to the main thread.
    struct HandedOver {
        T* object;
        std::thread::id main_thread;
        HandedOver(T* held, std::thread::id main_id) : object(held), main_thread(main_id) {}
        HandedOver(const HandedOver&) = delete;
        HandedOver& operator=(const HandedOver&) = delete;
        ~HandedOver() {
            if (std::this_thread::get_id() == main_thread)
                release(object, main_thread, detail::Released::HandedOver);
            else
                detail::count_release(detail::Released::Kept);
        }
    };

    // Every release goes through here, and here the thread is checked.
    static void release(T* object, std::thread::id main_thread, detail::Released how) {
        const bool off_main = std::this_thread::get_id() != main_thread;
        assert(!off_main && "a main-thread reference was released on another thread");
        Unref(object);
        detail::count_release(off_main ? detail::Released::OffMain : how);
    }

    std::shared_ptr<TaskQueue> m_main;
    T* m_object = nullptr;
};

}  // namespace lumecta::shell
