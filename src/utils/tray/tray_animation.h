#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "states/global_state.h"

namespace lumecta::tray {

// The processing animation behind `set_tray_icon`. `processing` in GlobalState says
// whether it runs; one thread at a time steps through the frames every 50 ms and
// restores the application icon when `processing` turns "false".
class TrayAnimation {
public:
    // `show` receives a frame index (0 .. 28), or -1 for the application icon; it is
    // called from the animation thread.
    using ShowFn = std::function<void(int frame)>;

    TrayAnimation(GlobalState& state, ShowFn show) : m_state(state), m_show(std::move(show)) {}
    TrayAnimation(const TrayAnimation&) = delete;
    TrayAnimation& operator=(const TrayAnimation&) = delete;
    // Stops a running animation and waits for its thread.
    ~TrayAnimation();

    // Any thread. true: sets `processing` to "true" and, when it was not already,
    // starts the thread (the test and the set are one locked step, so two quick
    // calls start one thread). false: sets `processing` to "false"; a running
    // thread notices within one step, shows the application icon and ends.
    void set_processing(bool processing);

    // Ends the animation at once without touching the icon (the program is quitting).
    void stop();

private:
    void run(unsigned generation);

    GlobalState& m_state;
    ShowFn m_show;
    std::mutex m_thread_mutex;
    std::thread m_thread;
    // A thread runs only while the generation it was started with is current, so
    // a thread still finishing its last step can never run beside its successor.
    std::atomic<unsigned> m_generation{0};
    std::atomic<bool> m_stopped{false};
};

}  // namespace lumecta::tray
