#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/shortcuts/accelerator.h"

namespace lumecta::shell {

// System-wide keyboard shortcuts, keyed by accelerator text. Each backend (X11 key
// grabs here, RegisterHotKey or a desktop portal elsewhere) implements it.
class ShortcutManager {
public:
    using Action = std::function<void()>;

    virtual ~ShortcutManager() = default;

    // Any thread. Registers the accelerator; pressing it runs `action` on the main
    // thread. Fails with the parse error, with an "already registered" text when
    // the same shortcut (in any spelling) is held already, or when the system
    // refuses the keys; nothing is registered then.
    virtual Status register_shortcut(std::string_view text, Action action) = 0;

    // Any thread. Removes the accelerator; one that is not registered (or empty) is
    // a no-op. Fails only when the text does not parse.
    virtual Status unregister_shortcut(std::string_view text) = 0;

    // Any thread. Whether the accelerator is registered now.
    virtual bool is_registered(std::string_view text) = 0;
};

namespace shortcuts {

// The system side of a registration: takes and releases the keys of one accelerator.
class KeyGrabber {
public:
    virtual ~KeyGrabber() = default;
    // Fails with a readable text when the keys cannot be taken (unknown on this
    // keyboard, held by another program); then nothing stays grabbed.
    virtual Status grab(const Accelerator& accelerator) = 0;
    virtual void ungrab(const Accelerator& accelerator) = 0;
};

// The bookkeeping every backend shares: one registration per shortcut, the keys
// grabbed only while registered, a key press turned into its action. Not locked:
// the backend uses it from one thread (the main thread).
class ShortcutRegistry {
public:
    explicit ShortcutRegistry(KeyGrabber& grabber) : m_grabber(grabber) {}

    Status add(std::string_view text, ShortcutManager::Action action);
    Status remove(std::string_view text);
    Result<bool> contains(std::string_view text) const;

    // The action of a pressed accelerator, or null when none is registered.
    const ShortcutManager::Action* action_for(const Accelerator& pressed) const;

    // Releases every grab (the backend is going away).
    void clear();

private:
    KeyGrabber& m_grabber;
    std::map<Accelerator, ShortcutManager::Action> m_actions;
};

}  // namespace shortcuts
}  // namespace lumecta::shell
