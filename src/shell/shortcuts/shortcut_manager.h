#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "shell/shortcuts/accelerator.h"

namespace lumecta::shell {

// What a shortcut does, for desktops that bind shortcuts themselves: `id` names it
// the same way at every start, so the desktop keeps the keys the user chose for it,
// and `description` is the text the desktop shows beside it.
struct ShortcutPurpose {
    std::string id;
    std::string description;
};

// Who watches the keys of a registered shortcut.
enum class ShortcutFacility {
    // The app takes the keys itself (X11 key grabs).
    AppKeys,
    // The desktop binds each shortcut and reports when it is pressed (its shortcut
    // portal); it may bind other keys than the ones the app asked for.
    Desktop,
    // Neither: the user binds a command of the app in the desktop's own settings.
    None,
};

// System-wide keyboard shortcuts, keyed by accelerator text. Each backend (X11 key
// grabs, the desktop's shortcut portal, RegisterHotKey elsewhere) implements it.
class ShortcutManager {
public:
    using Action = std::function<void()>;

    virtual ~ShortcutManager() = default;

    // Any thread. Registers the accelerator for `purpose`; pressing it runs `action`
    // on the main thread. Fails with the parse error, with an "already registered"
    // text when the same shortcut (in any spelling) is held already, or when the
    // system refuses the keys; nothing is registered then.
    virtual Status register_shortcut(std::string_view text, const ShortcutPurpose& purpose, Action action) = 0;

    // Any thread. Removes the accelerator; one that is not registered (or empty) is
    // a no-op. Fails only when the text does not parse.
    virtual Status unregister_shortcut(std::string_view text) = 0;

    // Any thread. Whether the accelerator is registered now.
    virtual bool is_registered(std::string_view text) = 0;

    // Any thread but the main one, which it may wait for. How shortcuts work here.
    virtual ShortcutFacility facility() = 0;

    // Any thread but the main one. What the desktop reports it bound the registered
    // accelerator to, in its own words ("" while the user has given it no keys);
    // nothing where the app takes the keys itself or the accelerator is not bound.
    virtual std::optional<std::string> bound_trigger(std::string_view text) = 0;

    // Main thread. Releases every shortcut and refuses later calls (the program is
    // quitting, and its main loop no longer runs).
    virtual void close() = 0;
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

// The bookkeeping of shortcuts that the desktop binds: registrations by accelerator,
// each purpose bound to its latest registration (the settings view registers a row's
// new accelerator before it removes the old one), and the keys the desktop reported
// for each purpose. Not locked: the backend uses it from the main thread only.
class DesktopBindings {
public:
    // One shortcut as the desktop is asked to bind it.
    struct Binding {
        std::string id;
        std::string description;
        // The accelerator in the desktop's trigger syntax ("CTRL+SHIFT+a").
        std::string preferred_trigger;
    };

    // Fails with the parse error, or with "already registered" when the same
    // shortcut is held for any purpose; otherwise the accelerator now holds its purpose.
    Status add(std::string_view text, const ShortcutPurpose& purpose, ShortcutManager::Action action);
    // Removes the accelerator (one not registered, or empty text, is a no-op). Answers
    // whether what the desktop should bind has changed. Fails only when the text does
    // not parse.
    Result<bool> remove(std::string_view text);
    Result<bool> contains(std::string_view text) const;

    // What the desktop should bind now: one entry a purpose, oldest purpose first.
    std::vector<Binding> bindings() const;
    // The action of the purpose `id`, or null when no registration holds it.
    const ShortcutManager::Action* action_for(std::string_view id) const;

    // The keys the desktop reported for the accelerator's purpose ("" for none yet),
    // or nothing when the accelerator does not hold its purpose or nothing was reported.
    std::optional<std::string> trigger_of(std::string_view text) const;
    // What the desktop reported, by purpose id; it replaces every earlier report.
    void set_triggers(std::map<std::string, std::string> triggers) { m_triggers = std::move(triggers); }

private:
    struct Registration {
        Accelerator accelerator;
        ShortcutPurpose purpose;
        ShortcutManager::Action action;
    };
    const Registration* holder_of(std::string_view id) const;

    std::vector<Registration> m_registrations;  // oldest first
    std::map<std::string, std::string> m_triggers;
};

}  // namespace shortcuts
}  // namespace lumecta::shell
