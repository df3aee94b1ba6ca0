/*
 * Provides global shortcuts on an X11 display by grabbing keys on the root window. A
 * ShortcutRegistry maps accelerator texts to actions and calls the X11Grabber to grab and release
 * keys. A GDK filter on the root window turns each key press back into an accelerator and runs the
 * action registered for it. The public methods hand their work to the main thread and wait for it,
 * through a gate that close() shuts. The state sits behind a shared pointer, so queued work keeps
 * it alive. When the default display is not X11, there is no registry, and every registration
 * fails with an error text.
 */
#include "shell/gtk/x11_shortcuts.h"

#include "shell/gtk/main_thread_call.h"

#include <array>
#include <functional>
#include <optional>
#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Xlib defines `Status` as a macro; from here on the name is ours again.
#undef Status

namespace lumecta::shell::gtk {
namespace {

using shortcuts::Accelerator;

// Letters map to the lowercase keysyms, because presses are read at shift level 0. For example,
// "C" gives XK_a + 2, which is XK_c.
std::optional<KeySym> keysym_of(const std::string& key) {
    if (key.size() == 1) {
        char c = key[0];
        if (c >= 'A' && c <= 'Z')
            return XK_a + (c - 'A');
        if (c >= '0' && c <= '9')
            return XK_0 + (c - '0');
        switch (c) {
            case ',': return XK_comma;
            case '.': return XK_period;
            case '/': return XK_slash;
            case '\'': return XK_apostrophe;
            case ';': return XK_semicolon;
            case '[': return XK_bracketleft;
            case ']': return XK_bracketright;
            case '-': return XK_minus;
            case '=': return XK_equal;
            case '`': return XK_grave;
            case '\\': return XK_backslash;
            default: return std::nullopt;
        }
    }
    // Relies on the F keysyms being contiguous: "F12" gives stoi("12") = 12, so XK_F1 + 11 is
    // XK_F12. "F0" is refused because the second character must be 1 to 9.
    if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9')
        return XK_F1 + (std::stoi(key.substr(1)) - 1);
    // A linear search over the named keys; any name not listed yields nullopt, and grab() then
    // reports the key as missing.
    static const std::pair<const char*, KeySym> kNamed[] = {
        {"ArrowLeft", XK_Left}, {"ArrowRight", XK_Right}, {"ArrowUp", XK_Up},     {"ArrowDown", XK_Down},
        {"Backspace", XK_BackSpace}, {"Space", XK_space}, {"Tab", XK_Tab},       {"Enter", XK_Return},
        {"Escape", XK_Escape},  {"Delete", XK_Delete},    {"Insert", XK_Insert}, {"Home", XK_Home},
        {"End", XK_End},        {"PageUp", XK_Prior},     {"PageDown", XK_Next}, {"PrintScreen", XK_Print},
        {"Pause", XK_Pause},    {"Menu", XK_Menu},
    };
    for (const auto& [name, sym] : kNamed)
        if (key == name)
            return sym;
    return std::nullopt;
}

// Super becomes Mod4 and Alt becomes Mod1; our_modifiers below applies the inverse mapping.
unsigned int x_modifiers(std::uint8_t modifiers) {
    unsigned int mask = 0;
    if (modifiers & shortcuts::kSuper)
        mask |= Mod4Mask;
    if (modifiers & shortcuts::kControl)
        mask |= ControlMask;
    if (modifiers & shortcuts::kAlt)
        mask |= Mod1Mask;
    if (modifiers & shortcuts::kShift)
        mask |= ShiftMask;
    return mask;
}

// Lock bits such as CapsLock and NumLock are dropped here, so a press made with either lock on
// still maps to the plain accelerator.
std::uint8_t our_modifiers(unsigned int state) {
    std::uint8_t modifiers = 0;
    if (state & Mod4Mask)
        modifiers |= shortcuts::kSuper;
    if (state & ControlMask)
        modifiers |= shortcuts::kControl;
    if (state & Mod1Mask)
        modifiers |= shortcuts::kAlt;
    if (state & ShiftMask)
        modifiers |= shortcuts::kShift;
    return modifiers;
}

// The modifier bit NumLock sets on this keyboard (usually Mod2).
unsigned int num_lock_mask(Display* display) {
    // Searches the eight modifier rows for the keycode of NumLock, and the last row that holds it
    // wins. If NumLock has no keycode or sits on no modifier, the result falls back to Mod2Mask.
    unsigned int mask = 0;
    KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return Mod2Mask;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (num_lock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == num_lock)
                mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

// Grabs on the root window of the default X display. A grab must be taken for every
// state of NumLock and CapsLock, or the shortcut would stop working whenever one
// of them is on.
class X11Grabber final : public shortcuts::KeyGrabber {
public:
    explicit X11Grabber(GdkDisplay* display) : m_gdk_display(display) {
        m_display = GDK_DISPLAY_XDISPLAY(display);
        m_root = DefaultRootWindow(m_display);
        unsigned int num = num_lock_mask(m_display);
        // The four lock combinations are: none, CapsLock, NumLock, and both together.
        m_lock_states = {0u, LockMask, num, num | LockMask};
    }

    Status grab(const Accelerator& accelerator) override {
        auto sym = keysym_of(accelerator.key);
        // The code is 0 both for a name keysym_of does not know and for a keysym that no key on
        // this keyboard produces.
        KeyCode code = sym ? XKeysymToKeycode(m_display, *sym) : 0;
        if (code == 0)
            return make_error("shortcut \"" + shortcuts::canonical_text(accelerator) +
                              "\": the key is not on this keyboard");
        unsigned int modifiers = x_modifiers(accelerator.modifiers);
        // Another client holding the same grab makes the server answer BadAccess;
        // the trap turns that into an error text instead of ending the process.
        gdk_x11_display_error_trap_push(m_gdk_display);
        for (unsigned int lock : m_lock_states)
            XGrabKey(m_display, code, modifiers | lock, m_root, False, GrabModeAsync, GrabModeAsync);
        // Makes the server process all four grabs before the trap is popped, so that any BadAccess
        // is counted.
        XSync(m_display, False);
        if (int error = gdk_x11_display_error_trap_pop(m_gdk_display); error != 0) {
            // Releases every lock variant, including any that succeeded, so that a failed grab
            // leaves no partial grab behind.
            release(code, modifiers);
            return make_error("shortcut \"" + shortcuts::canonical_text(accelerator) +
                              "\" is taken by another program (X error " + std::to_string(error) + ")");
        }
        return ok_status();
    }

    // An accelerator whose key cannot be resolved was never grabbed, so it is skipped silently.
    void ungrab(const Accelerator& accelerator) override {
        auto sym = keysym_of(accelerator.key);
        KeyCode code = sym ? XKeysymToKeycode(m_display, *sym) : 0;
        if (code != 0)
            release(code, x_modifiers(accelerator.modifiers));
    }

    // The accelerator a key press of the root window stands for, if any.
    std::optional<Accelerator> pressed(const XKeyEvent& event) const {
        // Reads group 0, level 0, so Shift does not change the keysym: Shift+1 still gives XK_1,
        // which matches what keysym_of returns.
        KeySym sym = XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(event.keycode), 0, 0);
        // Returns the first candidate name whose keysym equals the pressed one, paired with the
        // modifiers taken from the event state.
        for (const char* candidate : kCandidateKeys) {
            auto candidate_sym = keysym_of(candidate);
            if (candidate_sym && *candidate_sym == sym)
                return Accelerator{our_modifiers(event.state), candidate};
        }
        return std::nullopt;
    }

private:
    void release(KeyCode code, unsigned int modifiers) {
        gdk_x11_display_error_trap_push(m_gdk_display);
        for (unsigned int lock : m_lock_states)
            XUngrabKey(m_display, code, modifiers | lock, m_root);
        XSync(m_display, False);
        // Any errors from ungrabbing are discarded; release therefore has no way to fail.
        gdk_x11_display_error_trap_pop_ignored(m_gdk_display);
    }

    // Only the names in this list can be recognised as pressed keys, and each must be a name that
    // keysym_of accepts.
    static constexpr const char* kCandidateKeys[] = {
        "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T",
        "U", "V", "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ",", ".", "/", "'",
        ";", "[", "]", "-", "=", "`", "\\", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10",
        "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
        "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Backspace", "Space", "Tab", "Enter", "Escape",
        "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "PrintScreen", "Pause", "Menu",
    };

    GdkDisplay* m_gdk_display;
    Display* m_display;
    ::Window m_root;
    std::array<unsigned int, 4> m_lock_states{};
};

}  // namespace

// Shared between the manager, the root-window filter and the work queued on the main thread.
struct X11ShortcutManager::State {
    std::shared_ptr<MainThreadGate> gate = std::make_shared<MainThreadGate>();
    std::unique_ptr<X11Grabber> grabber;
    std::unique_ptr<shortcuts::ShortcutRegistry> registry;
    // Stays null when the display is not X11; close() checks it before removing the filter.
    GdkWindow* root = nullptr;
};

namespace {

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* state = static_cast<X11ShortcutManager::State*>(data);
    auto* event = static_cast<XEvent*>(xevent);
    // A null registry means there is no X11 display, so every event is passed on unchanged.
    if (event->type != KeyPress || !state->registry)
        return GDK_FILTER_CONTINUE;
    auto pressed = state->grabber->pressed(event->xkey);
    if (!pressed)
        return GDK_FILTER_CONTINUE;
    if (const auto* action = state->registry->action_for(*pressed)) {
        // A copy: the action may unregister its own shortcut.
        auto run = *action;
        run();
        // Swallows the press once it has been handled; presses with no registered action go on to
        // GDK.
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace

// On a display that is not X11, every member stays empty and the methods report no_display or not
// registered.
X11ShortcutManager::X11ShortcutManager(Shell& shell) : m_shell(shell), m_state(std::make_shared<State>()) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return;
    m_state->grabber = std::make_unique<X11Grabber>(display);
    m_state->registry = std::make_unique<shortcuts::ShortcutRegistry>(*m_state->grabber);
    m_state->root = gdk_get_default_root_window();
    // The filter holds a raw State pointer, so close() must remove it before the State can go
    // away.
    gdk_window_add_filter(m_state->root, on_root_event, m_state.get());
}

X11ShortcutManager::~X11ShortcutManager() { close(); }

void X11ShortcutManager::close() {
    // Shutting the gate returns false when it was already shut, so the destructor's call after an
    // explicit close() does nothing.
    if (!m_state->gate->close())
        return;
    if (m_state->root)
        gdk_window_remove_filter(m_state->root, on_root_event, m_state.get());
    if (m_state->registry)
        m_state->registry->clear();
}

namespace {

// Runs `work` on the main thread, which grabs and releases keys synchronously, and
// waits for its result.
template <typename T>
Result<T> on_main(Shell& shell, const std::shared_ptr<X11ShortcutManager::State>& state,
                  std::function<Result<T>(X11ShortcutManager::State&)> work) {
    // Captures the shared state by value, so the work still has valid state if it runs after the
    // manager is gone.
    return wait_on_main<T>(shell, state->gate, [state, work = std::move(work)](Completion<T> done) {
        done(work(*state));
    });
}

Status no_display() { return make_error("global shortcuts need an X11 display"); }

}  // namespace

// The purpose is unused here, because X11 binds exactly the accelerator given.
Status X11ShortcutManager::register_shortcut(std::string_view text, const ShortcutPurpose&, Action action) {
    return on_main<Unit>(m_shell, m_state,
                         [text = std::string(text), action = std::move(action)](State& state) -> Status {
                             if (!state.registry)
                                 return no_display();
                             return state.registry->add(text, action);
                         });
}

Status X11ShortcutManager::unregister_shortcut(std::string_view text) {
    return on_main<Unit>(m_shell, m_state, [text = std::string(text)](State& state) -> Status {
        // Without a display nothing was registered, so unregistering counts as success.
        if (!state.registry)
            return ok_status();
        return state.registry->remove(text);
    });
}

bool X11ShortcutManager::is_registered(std::string_view text) {
    auto found = on_main<bool>(m_shell, m_state, [text = std::string(text)](State& state) -> Result<bool> {
        if (!state.registry)
            return false;
        return state.registry->contains(text);
    });
    // A failed main-thread call counts as not registered.
    return found && *found;
}

ShortcutFacility X11ShortcutManager::facility() { return ShortcutFacility::AppKeys; }

// A grab binds exactly the requested accelerator, so there is no other trigger to report.
std::optional<std::string> X11ShortcutManager::bound_trigger(std::string_view) { return std::nullopt; }

}  // namespace lumecta::shell::gtk
