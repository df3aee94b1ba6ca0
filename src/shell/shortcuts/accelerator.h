#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumecta::shell::shortcuts {

// Modifier bits of an accelerator.
enum Modifier : std::uint8_t {
    kSuper = 1 << 0,
    kControl = 1 << 1,
    kAlt = 1 << 2,
    kShift = 1 << 3,
};

// One parsed accelerator: a set of modifiers and exactly one main key. `key` is the
// key's canonical name ("A", "7", "F5", ",", "ArrowLeft", "Backspace", "Space", ...),
// whatever spelling the text used.
struct Accelerator {
    std::uint8_t modifiers = 0;
    std::string key;

    bool operator==(const Accelerator&) const = default;
    bool operator<(const Accelerator& other) const {
        return modifiers != other.modifiers ? modifiers < other.modifiers : key < other.key;
    }
};

// Texts longer than this are refused before any parsing: no real accelerator comes
// close, and the error text then never has to repeat a huge input.
inline constexpr std::size_t kMaxAcceleratorLength = 128;

// Parses accelerator text: names joined by "+", spaces around each name ignored,
// modifier and key names case-insensitive, modifiers in any order, exactly one main
// key. Modifiers: "Super" (also "Meta", "Cmd", "Command", "Win"), "Control" (also
// "Ctrl"), "Alt" (also "Option"), "Shift". Keys: letters, digits, F1-F24, the
// punctuation keys , . / ' ; [ ] - = ` \, the arrows (also "Left", "Up", ...),
// "Backspace", "Space", "Tab", "Enter", "Escape", "Delete", "Insert", "Home", "End",
// "PageUp", "PageDown", and the key codes the browser reports ("KeyA", "Digit1",
// "Comma", ...). An empty part, a second main key, a repeated modifier, no main key
// or an unknown name gives an error text that says which.
Result<Accelerator> parse_accelerator(std::string_view text);

// The canonical text of an accelerator, modifiers in the order Super, Control, Alt,
// Shift: "Control+Shift+A". Two texts name the same shortcut exactly when their
// canonical texts are equal.
std::string canonical_text(const Accelerator& accelerator);

// The accelerator in the trigger syntax of the desktop's shortcut portal: the
// modifiers CTRL, ALT, SHIFT and LOGO, then the key's XKB keysym name, joined by "+"
// ("CTRL+SHIFT+a", "LOGO+F5", "ALT+Page_Down").
std::string portal_trigger(const Accelerator& accelerator);

}  // namespace lumecta::shell::shortcuts
