#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace lumecta::local_server {

// The bounded queue in front of the recognizer: at most `running` recognitions at once
// and `waiting` more in line. A request that finds the line full, that waits longer
// than its deadline, or that is still waiting when the server stops is turned away at
// once with "busy" instead of waiting without end.
class RecognitionGate {
public:
    enum class Outcome { Admitted, Full, TimedOut, Closed };

    // The place of an admitted request; it leaves the gate when this goes.
    class Pass {
    public:
        Pass() = default;
        explicit Pass(RecognitionGate* gate) : m_gate(gate) {}
        Pass(Pass&& other) noexcept : m_gate(other.m_gate) { other.m_gate = nullptr; }
        Pass& operator=(Pass&&) = delete;
        Pass(const Pass&) = delete;
        ~Pass() {
            if (m_gate)
                m_gate->leave();
        }

    private:
        RecognitionGate* m_gate = nullptr;
    };

    RecognitionGate(std::size_t running, std::size_t waiting) : m_running_limit(running), m_waiting_limit(waiting) {}

    struct Entry {
        Outcome outcome;
        // Holds the turn when the outcome is Admitted.
        Pass pass;
    };

    // Waits for a turn until `deadline`.
    Entry enter(std::chrono::steady_clock::time_point deadline);

    // Turns away every waiting and every later request.
    void close();

    std::size_t waiting() const;
    std::size_t running() const;

private:
    void leave();

    const std::size_t m_running_limit;
    const std::size_t m_waiting_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::size_t m_running = 0;
    std::size_t m_waiting = 0;
    bool m_closed = false;
};

}  // namespace lumecta::local_server
