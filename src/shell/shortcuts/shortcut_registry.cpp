/*
 * Maps each parsed accelerator to its action and keeps the system grab in step with the map: add
 * grabs before storing, while remove and clear ungrab what they erase. Lookups go by the parsed
 * form, so every spelling of the same keys finds the same entry.
 */
#include "shell/shortcuts/shortcut_manager.h"

namespace lumecta::shell::shortcuts {

Status ShortcutRegistry::add(std::string_view text, ShortcutManager::Action action) {
    auto accelerator = parse_accelerator(text);
    if (!accelerator)
        return make_error(accelerator.error());
    // "control + a" and "Control+A" are the same keys: the second one must fail
    // instead of silently sharing (or stealing) the first one's grab.
    if (m_actions.contains(*accelerator))
        return make_error("shortcut \"" + canonical_text(*accelerator) + "\" is already registered");
    // The grab comes before the map changes, so a refused grab leaves nothing registered.
    if (auto grabbed = m_grabber.grab(*accelerator); !grabbed)
        return grabbed;
    m_actions.emplace(std::move(*accelerator), std::move(action));
    return ok_status();
}

Status ShortcutRegistry::remove(std::string_view text) {
    // Blank text is a no-op, because parsing would reject it.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return ok_status();
    auto accelerator = parse_accelerator(text);
    if (!accelerator)
        return make_error(accelerator.error());
    // Ungrabs only keys that this registry grabbed itself.
    if (m_actions.erase(*accelerator))
        m_grabber.ungrab(*accelerator);
    return ok_status();
}

Result<bool> ShortcutRegistry::contains(std::string_view text) const {
    auto accelerator = parse_accelerator(text);
    if (!accelerator)
        return make_error(accelerator.error());
    return m_actions.contains(*accelerator);
}

const ShortcutManager::Action* ShortcutRegistry::action_for(const Accelerator& pressed) const {
    auto it = m_actions.find(pressed);
    return it == m_actions.end() ? nullptr : &it->second;
}

void ShortcutRegistry::clear() {
    for (const auto& [accelerator, action] : m_actions)
        m_grabber.ungrab(accelerator);
    m_actions.clear();
}

}  // namespace lumecta::shell::shortcuts
