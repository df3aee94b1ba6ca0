#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "states/global_state.h"

namespace lumecta {

namespace shell {
class Shell;
class WorkerPool;
}  // namespace shell

// Native listeners of global events that views raise through `trigger_global`.
// Listeners are called synchronously on the thread that delivers the event.
class NativeEvents {
public:
    using Listener = std::function<void(const std::string& payload)>;

    void listen(const std::string& event, Listener listener);
    void deliver(const std::string& event, const std::string& payload) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<Listener>> m_listeners;
};

// What lives for the whole process and every command may reach.
struct AppContext {
    GlobalState global_state;
    NativeEvents native_events;
    shell::Shell* shell = nullptr;
    shell::WorkerPool* workers = nullptr;
};

}  // namespace lumecta
