#include "utils/tray/tray_animation.h"

#include <chrono>
#include <condition_variable>

#include "utils/tray/tray_icons.h"

namespace lumecta::tray {

TrayAnimation::~TrayAnimation() { stop(); }

void TrayAnimation::set_processing(bool processing) {
    if (!processing) {
        m_state.insert("processing", "false");
        return;
    }
    if (!m_state.test_and_set("processing"))
        return;
    std::lock_guard lock(m_thread_mutex);
    if (m_stopped)
        return;
    unsigned generation = ++m_generation;
    // A previous thread that has not yet seen "false" ends at its next step
    // because its generation is no longer current.
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([this, generation] { run(generation); });
}

void TrayAnimation::stop() {
    std::lock_guard lock(m_thread_mutex);
    m_stopped = true;
    ++m_generation;
    if (m_thread.joinable())
        m_thread.join();
}

void TrayAnimation::run(unsigned generation) {
    using namespace std::chrono;
    auto next = steady_clock::now();
    for (int step = 0;; step = (step + 1) % kStepCount) {
        if (m_generation != generation)
            return;
        if (m_state.read("processing") != "true") {
            m_show(-1);
            return;
        }
        // Steps follow a fixed clock, so a slow icon update does not stretch the cycle.
        next += milliseconds(kStepMilliseconds);
        std::this_thread::sleep_until(next);
        if (m_generation != generation)
            return;
        m_show(frame_for_step(step));
    }
}

}  // namespace lumecta::tray
