/*
 * Admits requests to the recognizer under one mutex that guards the counters and the closed flag.
 * `enter` admits at once only when a slot is free and nobody waits; otherwise it queues on
 * `m_turn` until a slot frees, the deadline passes or `close` runs. `leave` runs when an admitted
 * Pass is destroyed: it frees a slot and wakes one waiter.
 */
#include "utils/local_server/recognition_gate.h"

namespace lumecta::local_server {

RecognitionGate::Entry RecognitionGate::enter(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return {Outcome::Closed, Pass()};
    // Nobody overtakes a request already in line.
    if (m_running < m_running_limit && m_waiting == 0) {
        ++m_running;
        return {Outcome::Admitted, Pass(this)};
    }
    if (m_waiting >= m_waiting_limit)
        return {Outcome::Full, Pass()};
    ++m_waiting;
    // The predicate is true once closed, so `turn` alone cannot tell a freed slot from a close.
    const bool turn = m_turn.wait_until(lock, deadline, [this] { return m_closed || m_running < m_running_limit; });
    --m_waiting;
    // Closed is checked before `turn`, because a close also makes `turn` true.
    if (m_closed)
        return {Outcome::Closed, Pass()};
    if (!turn)
        return {Outcome::TimedOut, Pass()};
    ++m_running;
    return {Outcome::Admitted, Pass(this)};
}

void RecognitionGate::leave() {
    {
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    // One slot was freed, so one waiter is woken, after the lock is released.
    m_turn.notify_one();
}

void RecognitionGate::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_turn.notify_all();
}

std::size_t RecognitionGate::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

std::size_t RecognitionGate::running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

}  // namespace lumecta::local_server
