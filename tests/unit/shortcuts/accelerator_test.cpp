/*
 * Checks how accelerator text such as "Control + Shift + A" is parsed into one canonical spelling,
 * what error each kind of bad text gives, and how an accelerator is written for the desktop
 * portal. ShortcutRegistry is driven through FakeGrabber, which stands in for the system's key
 * grabs: registering a shortcut grabs its keys, and removing it ungrabs them. DesktopBindings ties
 * each purpose id to its latest registration. It also keeps the trigger text the desktop reports
 * for that purpose, but only while the holder is registered.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/shortcuts/accelerator.h"
#include "shell/shortcuts/shortcut_manager.h"

namespace lumecta::shell::shortcuts {
namespace {

// Each pair is recorder text and its canonical form. Case and spaces are ignored, modifiers come
// out in a fixed order ("SHIFT +CONTROL+ a" gives "Control+Shift+A"), Meta and Cmd become Super,
// Ctrl becomes Control, and key codes shrink to their character (KeyB gives B, Digit3 gives 3).
TEST(AcceleratorParser, reads_every_name_the_recorder_produces_in_any_spelling) {
    const std::pair<std::string, std::string> cases[] = {
        {"Control + Shift + A", "Control+Shift+A"},
        {"control+shift+a", "Control+Shift+A"},
        {"  SHIFT +CONTROL+ a  ", "Control+Shift+A"},
        {"Super + Alt + 7", "Super+Alt+7"},
        {"Meta + Q", "Super+Q"},
        {"Cmd + Q", "Super+Q"},
        {"Ctrl + F", "Control+F"},
        {"F8", "F8"},
        {"f12", "F12"},
        {"Alt + F1", "Alt+F1"},
        {"Control + ,", "Control+,"},
        {"Control + .", "Control+."},
        {"Control + /", "Control+/"},
        {"Control + '", "Control+'"},
        {"Control + ;", "Control+;"},
        {"Control + [", "Control+["},
        {"Control + ]", "Control+]"},
        {"Control + -", "Control+-"},
        {"Control + =", "Control+="},
        {"Shift + ArrowLeft", "Shift+ArrowLeft"},
        {"Shift + arrowright", "Shift+ArrowRight"},
        {"Alt + ArrowUp", "Alt+ArrowUp"},
        {"Alt + ArrowDown", "Alt+ArrowDown"},
        {"Control + Backspace", "Control+Backspace"},
        {"Control + KeyB", "Control+B"},
        {"Control + Digit3", "Control+3"},
        {"Control + Space", "Control+Space"},
    };
    for (const auto& [text, canonical] : cases) {
        auto parsed = parse_accelerator(text);
        // ASSERT stops at the first case that fails to parse and prints the parser's own error, so
        // later cases never dereference an empty result.
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(canonical_text(*parsed), canonical) << text;
    }
}

// Each pair is bad text and a piece its error must contain. The check uses find, so the message
// may say more, as "Control + Hyper" does by quoting the name. "Control + + A" leaves nothing
// between the two plus signs, which counts as an empty key name. F0 and F25 fall on either side of
// the function keys that parse.
TEST(AcceleratorParser, refuses_malformed_text_with_a_reason) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "empty"},
        {"   ", "empty"},
        {"Control + ", "empty key name"},
        {"+ A", "empty key name"},
        {"Control + + A", "empty key name"},
        {"Control + A + B", "two main keys"},
        {"F1 + F2", "two main keys"},
        {"Control + Shift", "no main key"},
        {"Control + Control + A", "appears twice"},
        {"Control + Hyper", "unknown key name \"Hyper\""},
        {"Control + F0", "unknown key name"},
        {"Control + F25", "unknown key name"},
        {"Control + é", "unknown key name"},
        {"Control + AB", "unknown key name"},
    };
    for (const auto& [text, reason] : cases) {
        auto parsed = parse_accelerator(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_NE(parsed.error().find(reason), std::string::npos) << text << " -> " << parsed.error();
    }
}

// A 10000-character key gets an error under 200 characters that gives the length rather than
// echoing the text. The second input is 2500 copies of "A + ", also 10000 characters, and must be
// refused as well.
TEST(AcceleratorParser, refuses_a_huge_text_without_repeating_it) {
    std::string huge(10000, 'A');
    auto parsed = parse_accelerator(huge);
    ASSERT_FALSE(parsed);
    EXPECT_LT(parsed.error().size(), 200u);
    EXPECT_NE(parsed.error().find("10000"), std::string::npos);
    std::string many;
    for (int i = 0; i < 2500; ++i)
        many += "A + ";
    ASSERT_FALSE(parse_accelerator(many));
}

// Records what the registry asks of the system; can be told to refuse a key.
class FakeGrabber final : public KeyGrabber {
public:
    // A grab is refused when accelerator.key equals refused, e.g. "F9". A refused grab changes
    // neither grabs nor held, so held lists exactly the keys currently grabbed, in canonical text.
    Status grab(const Accelerator& accelerator) override {
        if (accelerator.key == refused)
            return make_error("taken by another program");
        ++grabs;
        held.push_back(canonical_text(accelerator));
        return ok_status();
    }
    // Erases every entry equal to the canonical text, so ungrabbing keys that were never grabbed
    // leaves held unchanged.
    void ungrab(const Accelerator& accelerator) override { std::erase(held, canonical_text(accelerator)); }

    std::string refused;
    int grabs = 0;
    std::vector<std::string> held;
};

// The second add uses another spelling of the same keys and must fail with grabs still 1, so the
// duplicate check happens on the parsed accelerator before any grab.
TEST(ShortcutRegistry, holds_one_registration_per_shortcut_whatever_its_spelling) {
    FakeGrabber grabber;
    ShortcutRegistry registry(grabber);
    int first = 0, second = 0;
    ASSERT_TRUE(registry.add("Control + Shift + A", [&] { ++first; }));
    auto again = registry.add("shift+control+a", [&] { ++second; });
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("already registered"), std::string::npos);
    EXPECT_EQ(grabber.grabs, 1);

    // The first registration stays and still runs its own action.
    const auto* action = registry.action_for(*parse_accelerator("Control+Shift+A"));
    // action_for takes a parsed accelerator; dereferencing parse_accelerator here relies on the
    // literal being valid.
    ASSERT_NE(action, nullptr);
    (*action)();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(registry.action_for(*parse_accelerator("Control+A")), nullptr);
}

// After remove, held is only "Alt+2", so removing a shortcut also ungrabs its keys. The lookup
// afterwards shows the action is gone too.
TEST(ShortcutRegistry, a_replaced_shortcut_releases_its_keys) {
    FakeGrabber grabber;
    ShortcutRegistry registry(grabber);
    ASSERT_TRUE(registry.add("Alt + 1", [] {}));
    ASSERT_TRUE(registry.add("Alt + 2", [] {}));
    ASSERT_TRUE(registry.remove("alt+1"));
    EXPECT_EQ(grabber.held, std::vector<std::string>{"Alt+2"});
    EXPECT_EQ(registry.action_for(*parse_accelerator("Alt+1")), nullptr);
    // Removing what is not registered, or nothing, is a no-op; text that does not
    // parse is an error.
    EXPECT_TRUE(registry.remove("Alt + 1"));
    // Empty text is treated as nothing to remove and succeeds. "Alt + Nope" fails because it does
    // not parse, not because it is unregistered.
    EXPECT_TRUE(registry.remove(""));
    EXPECT_FALSE(registry.remove("Alt + Nope"));
    // The freed shortcut can be registered again.
    EXPECT_TRUE(registry.add("Alt + 1", [] {}));
}

// A system refusal comes back word for word as the add error, and nothing is recorded. Text that
// fails to parse never reaches the grabber, which is why held stays empty.
TEST(ShortcutRegistry, nothing_is_registered_when_the_system_refuses_or_the_text_is_bad) {
    FakeGrabber grabber;
    grabber.refused = "F9";
    ShortcutRegistry registry(grabber);
    auto refused = registry.add("F9", [] {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "taken by another program");
    // contains parses its text, so it returns a result that is dereferenced to the bool.
    EXPECT_FALSE(*registry.contains("F9"));
    EXPECT_FALSE(registry.add("Control + Nope", [] {}));
    EXPECT_TRUE(grabber.held.empty());
}

}  // namespace
}  // namespace lumecta::shell::shortcuts

namespace lumecta::shell::shortcuts {
namespace {

// Modifiers become CTRL, SHIFT, ALT and LOGO, a letter is lowered ("A" gives "a"), and other keys
// take keysym names such as comma, Page_Down, Left, space and Print.
TEST(PortalTrigger, writes_modifiers_and_the_keysym_name_the_desktop_expects) {
    const std::pair<std::string, std::string> cases[] = {
        {"Control + Shift + A", "CTRL+SHIFT+a"},
        {"Super + F5", "LOGO+F5"},
        {"Alt + PageDown", "ALT+Page_Down"},
        {"Control + ,", "CTRL+comma"},
        {"Control + Alt + ArrowLeft", "CTRL+ALT+Left"},
        {"Shift + Space", "SHIFT+space"},
        {"PrintScreen", "Print"},
        {"Control + 7", "CTRL+7"},
    };
    for (const auto& [text, trigger] : cases) {
        auto accelerator = parse_accelerator(text);
        ASSERT_TRUE(accelerator) << text;
        EXPECT_EQ(portal_trigger(*accelerator), trigger) << text;
    }
}

// A second registration for "capture" replaces the keys the desktop binds for it but keeps its
// place in the list, so now[0] is still capture with LOGO+F5.
TEST(DesktopBindings, binds_each_purpose_to_its_latest_registration) {
    DesktopBindings bindings;
    int captured = 0;
    ASSERT_TRUE(bindings.add("Control+Shift+A", {"capture", "Capture"}, [&captured] { ++captured; }));
    ASSERT_TRUE(bindings.add("Alt+Q", {"toggle-quick", "Toggle"}, [] {}));
    // The settings view registers a row's new keys before it removes the old ones.
    ASSERT_TRUE(bindings.add("Super+F5", {"capture", "Capture"}, [&captured] { captured += 10; }));
    auto now = bindings.bindings();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].id, "capture");
    EXPECT_EQ(now[0].preferred_trigger, "LOGO+F5");
    EXPECT_EQ(now[1].preferred_trigger, "ALT+q");

    // Removing the older registration changes nothing the desktop binds.
    auto removed = bindings.remove("control+shift+a");
    ASSERT_TRUE(removed);
    // The result is ok but false: the removed keys were not the current holder of "capture", so
    // nothing the desktop binds changed and the newer action still runs (captured becomes 10).
    EXPECT_FALSE(*removed);
    (*bindings.action_for("capture"))();
    EXPECT_EQ(captured, 10);

    // Keys held for one purpose cannot be added for another in any spelling. Blank text removes
    // nothing and reports false without an error.
    EXPECT_FALSE(bindings.add("super + f5", {"toggle-quick", "Toggle"}, [] {}));
    EXPECT_FALSE(bindings.remove("Control+Nope"));
    auto empty = bindings.remove("  ");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
}

// trigger_of parses its argument, so "ctrl+shift+a" finds the Control+Shift+A registration. It
// returns nullopt until set_triggers has given text for that registration's purpose, and only the
// purpose's current holder reports it.
TEST(DesktopBindings, reports_the_desktops_keys_only_for_the_holder_of_a_purpose) {
    DesktopBindings bindings;
    ASSERT_TRUE(bindings.add("Control+Shift+A", {"capture", "Capture"}, [] {}));
    EXPECT_EQ(bindings.trigger_of("Control+Shift+A"), std::nullopt);
    bindings.set_triggers({{"capture", "Ctrl+Shift+A"}});
    EXPECT_EQ(bindings.trigger_of("ctrl+shift+a"), "Ctrl+Shift+A");
    ASSERT_TRUE(bindings.add("Super+F5", {"capture", "Capture"}, [] {}));
    EXPECT_EQ(bindings.trigger_of("Control+Shift+A"), std::nullopt);
    EXPECT_EQ(bindings.trigger_of("Super+F5"), "Ctrl+Shift+A");
    // Removing the holder forgets the keys the desktop reported for it.
    auto removed = bindings.remove("Super+F5");
    ASSERT_TRUE(removed);
    // True here because Super+F5 held "capture"; the reported trigger is dropped with it, so the
    // older keys report nothing either.
    EXPECT_TRUE(*removed);
    EXPECT_EQ(bindings.action_for("toggle-quick"), nullptr);
    EXPECT_EQ(bindings.trigger_of("Control+Shift+A"), std::nullopt);
}

}  // namespace
}  // namespace lumecta::shell::shortcuts
