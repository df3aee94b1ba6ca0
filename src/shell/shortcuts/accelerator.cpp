/*
 * Parses shortcut text such as "ctrl + shift + KeyA" into a modifier set and one canonical key. It
 * prints an Accelerator back either in canonical form or as a portal trigger with keysym names.
 * parse_accelerator splits on '+', passes each part through trim_ascii_space, and tries it first
 * as a modifier, then as a key. canonical_text and portal_trigger only read the result and write
 * modifiers in a fixed order, so equal accelerators print identically.
 */
#include "shell/shortcuts/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "common/text.h"

namespace lumecta::shell::shortcuts {
namespace {

// The unsigned char cast keeps bytes above 127 valid for tolower; such bytes are not matched by
// any name later.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::optional<Modifier> modifier_of(std::string_view lowered) {
    // Several spellings map to one bit: cmd and win both give kSuper, so "cmd+win+A" is rejected
    // as a repeated modifier.
    static constexpr std::pair<std::string_view, Modifier> kNames[] = {
        {"super", kSuper},
        {"meta", kSuper},
        {"cmd", kSuper},
        {"command", kSuper},
        {"win", kSuper},
        {"control", kControl},
        {"ctrl", kControl},
        {"alt", kAlt},
        {"option", kAlt},
        {"shift", kShift},
    };
    for (const auto& [name, modifier] : kNames)
        if (lowered == name)
            return modifier;
    return std::nullopt;
}

// Named keys by lower-case spelling, with their canonical names.
constexpr std::pair<std::string_view, std::string_view> kNamedKeys[] = {
    {"arrowleft", "ArrowLeft"},   {"left", "ArrowLeft"},     {"arrowright", "ArrowRight"},
    {"right", "ArrowRight"},      {"arrowup", "ArrowUp"},    {"up", "ArrowUp"},
    {"arrowdown", "ArrowDown"},   {"down", "ArrowDown"},     {"backspace", "Backspace"},
    {"space", "Space"},           {"tab", "Tab"},            {"enter", "Enter"},
    {"return", "Enter"},          {"escape", "Escape"},      {"esc", "Escape"},
    {"delete", "Delete"},         {"insert", "Insert"},      {"home", "Home"},
    {"end", "End"},               {"pageup", "PageUp"},      {"pagedown", "PageDown"},
    {"comma", ","},               {"period", "."},           {"slash", "/"},
    {"quote", "'"},               {"semicolon", ";"},        {"bracketleft", "["},
    {"bracketright", "]"},        {"minus", "-"},            {"equal", "="},
    {"backquote", "`"},           {"backslash", "\\"},
    {"print", "PrintScreen"},     {"printscreen", "PrintScreen"},     {"pause", "Pause"},        {"menu", "Menu"},
};

// A single character must be a letter, returned upper-cased, a digit, or one of the listed
// punctuation marks. Any other character, such as "!", is unknown.
std::optional<std::string> key_of(std::string_view part) {
    std::string lowered = lower(part);
    if (part.size() == 1) {
        unsigned char c = static_cast<unsigned char>(part[0]);
        if (std::isalpha(c))
            return std::string(1, static_cast<char>(std::toupper(c)));
        if (std::isdigit(c) || std::string_view(",./';[]-=`\\").find(part[0]) != std::string_view::npos)
            return std::string(part);
        return std::nullopt;
    }
    // Browser key codes: "KeyA", "Digit1".
    if (lowered.size() == 4 && lowered.starts_with("key") && std::isalpha(static_cast<unsigned char>(lowered[3])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(lowered[3]))));
    // The lengths are exact, so "keyq" gives "Q" and "digit7" gives "7". "digit12" matches no form
    // and ends unknown.
    if (lowered.size() == 6 && lowered.starts_with("digit") && std::isdigit(static_cast<unsigned char>(lowered[5])))
        return std::string(1, lowered[5]);
    // Function keys F1-F24.
    if (lowered[0] == 'f' && lowered.size() <= 3 &&
        std::all_of(lowered.begin() + 1, lowered.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // lowered has at least two characters here, since single characters returned above and the
        // caller rejects empty parts. At most three characters keep stoi small. "f07" is refused
        // by the leading-zero test and "f25" by the range.
        int number = std::stoi(lowered.substr(1));
        if (number >= 1 && number <= 24 && lowered[1] != '0')
            return "F" + std::to_string(number);
        return std::nullopt;
    }
    // Matched on the lowered text, so "PageUp", "pageup" and "PAGEUP" all give "PageUp".
    for (const auto& [name, canonical] : kNamedKeys)
        if (lowered == name)
            return std::string(canonical);
    return std::nullopt;
}

// The input as the error texts quote it.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    // The cap is checked before splitting, which bounds the work and the input quoted in later
    // error texts.
    if (text.size() > kMaxAcceleratorLength)
        return make_error("invalid shortcut: the text is " + std::to_string(text.size()) +
                          " characters long, longer than any shortcut (at most " +
                          std::to_string(kMaxAcceleratorLength) + ")");
    if (trim_ascii_space(text).empty())
        return make_error("invalid shortcut: the text is empty");

    Accelerator accelerator;
    bool has_key = false;
    std::size_t start = 0;
    // Splitting at every '+' means '+' itself cannot be a key: "Ctrl++" yields an empty part and
    // fails.
    for (;;) {
        auto plus = text.find('+', start);
        std::string_view raw = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        std::string_view part = trim_ascii_space(raw);
        if (part.empty())
            return make_error("invalid shortcut " + quoted(text) + ": empty key name around \"+\"");
        if (auto modifier = modifier_of(lower(part))) {
            // Modifiers are bits, so a repeat shows as a bit already set. Order among parts is
            // free: "A+Ctrl" parses the same as "Ctrl+A".
            if (accelerator.modifiers & *modifier)
                return make_error("invalid shortcut " + quoted(text) + ": modifier " + quoted(part) + " appears twice");
            accelerator.modifiers |= *modifier;
        } else if (auto key = key_of(part)) {
            if (has_key)
                return make_error("invalid shortcut " + quoted(text) + ": two main keys (" + quoted(accelerator.key) +
                                  " and " + quoted(*key) + "); a shortcut has exactly one");
            accelerator.key = std::move(*key);
            has_key = true;
        } else {
            return make_error("invalid shortcut " + quoted(text) + ": unknown key name " + quoted(part));
        }
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    // Catches inputs like "Ctrl+Shift", whose parts each pass on their own.
    if (!has_key)
        return make_error("invalid shortcut " + quoted(text) + ": no main key, only modifiers");
    return accelerator;
}

// Modifiers are written as Super, Control, Alt, Shift before the key, so "shift+ctrl+a" prints as
// "Control+Shift+A".
std::string canonical_text(const Accelerator& accelerator) {
    std::string text;
    auto add = [&text](std::string_view name) {
        if (!text.empty())
            text += '+';
        text += name;
    };
    if (accelerator.modifiers & kSuper)
        add("Super");
    if (accelerator.modifiers & kControl)
        add("Control");
    if (accelerator.modifiers & kAlt)
        add("Alt");
    if (accelerator.modifiers & kShift)
        add("Shift");
    add(accelerator.key);
    return text;
}

std::string portal_trigger(const Accelerator& accelerator) {
    // Keysym names of the keys whose canonical name is not their keysym name.
    static constexpr std::pair<std::string_view, std::string_view> kKeysyms[] = {
        {",", "comma"},         {".", "period"},          {"/", "slash"},           {"'", "apostrophe"},
        {";", "semicolon"},     {"[", "bracketleft"},     {"]", "bracketright"},    {"-", "minus"},
        {"=", "equal"},         {"`", "grave"},           {"\\", "backslash"},      {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"}, {"ArrowUp", "Up"},        {"ArrowDown", "Down"},    {"Backspace", "BackSpace"},
        {"Space", "space"},     {"Enter", "Return"},      {"PageUp", "Page_Up"},    {"PageDown", "Page_Down"},
        {"PrintScreen", "Print"},
    };
    std::string text;
    auto add = [&text](std::string_view name) {
        if (!text.empty())
            text += '+';
        text += name;
    };
    // The portal order differs from the canonical one: CTRL, ALT, SHIFT, then Super written as
    // LOGO.
    if (accelerator.modifiers & kControl)
        add("CTRL");
    if (accelerator.modifiers & kAlt)
        add("ALT");
    if (accelerator.modifiers & kShift)
        add("SHIFT");
    if (accelerator.modifiers & kSuper)
        add("LOGO");
    const std::string& key = accelerator.key;
    // Letters are named by their lower-case keysym, whatever the modifiers.
    if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
        // "Control+Shift+A" yields "CTRL+SHIFT+a".
        add(lower(key));
        return text;
    }
    // Keys not in the table, such as F5, Tab, Home or digits, pass through under their canonical
    // name.
    for (const auto& [name, keysym] : kKeysyms)
        if (key == name) {
            add(keysym);
            return text;
        }
    add(key);
    return text;
}

}  // namespace lumecta::shell::shortcuts
