/*
 * Routes native events to the listeners registered under their name, and forwards log records to
 * the log plug-in when one is attached.
 */
#include "utils/app/context.h"

namespace lumecta {

void NativeEvents::listen(const std::string& event, Listener listener) {
    std::lock_guard lock(m_mutex);
    m_listeners[event].push_back(std::move(listener));
}

void NativeEvents::deliver(const std::string& event, const std::string& payload) const {
    // Copy the listeners so that a listener may register another without deadlock.
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_listeners.find(event);
        if (it == m_listeners.end())
            return;
        // Listeners registered while this delivery runs are not called for the current event,
        // since the copy was taken first.
        listeners = it->second;
    }
    for (const auto& listener : listeners)
        listener(payload);
}

}  // namespace lumecta

namespace lumecta {

void AppContext::log(plugins::LogLevel level, std::string_view target, std::string_view message) const {
    // Without plug-ins the record is dropped.
    if (plugins)
        plugins->log.write(static_cast<int>(level), target, message);
}

}  // namespace lumecta
