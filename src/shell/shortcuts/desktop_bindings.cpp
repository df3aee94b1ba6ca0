/*
 * Keeps the shortcuts the desktop binds as a list of registrations, oldest first, each an
 * accelerator with a purpose and an action. One purpose id may appear in several registrations.
 * holder_of scans from the newest end, so the latest registration holds the purpose, and
 * bindings(), action_for() and trigger_of() all answer through it. The desktop's reported keys sit
 * in m_triggers by purpose id. set_triggers() replaces them as a whole, and remove() drops a
 * purpose's entry when its holder goes.
 */
#include <algorithm>

#include "shell/shortcuts/shortcut_manager.h"

namespace lumecta::shell::shortcuts {

Status DesktopBindings::add(std::string_view text, const ShortcutPurpose& purpose, ShortcutManager::Action action) {
    auto accelerator = parse_accelerator(text);
    if (!accelerator)
        return make_error(accelerator.error());
    // The same keys twice would leave the desktop to pick one of two actions for them.
    for (const auto& registration : m_registrations)
        if (registration.accelerator == *accelerator)
            return make_error("shortcut \"" + canonical_text(*accelerator) + "\" is already registered");
    m_registrations.push_back({std::move(*accelerator), purpose, std::move(action)});
    return ok_status();
}

Result<bool> DesktopBindings::remove(std::string_view text) {
    // Blank text is a no-op decided before parsing, which would reject it.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return false;
    auto accelerator = parse_accelerator(text);
    if (!accelerator)
        return make_error(accelerator.error());
    auto found = std::find_if(m_registrations.begin(), m_registrations.end(),
                              [&](const Registration& registration) { return registration.accelerator == *accelerator; });
    if (found == m_registrations.end())
        return false;
    // Only the latest registration of a purpose is bound; an older one goes quietly.
    std::string id = found->purpose.id;
    bool held = holder_of(id) == &*found;
    m_registrations.erase(found);
    if (held)
        m_triggers.erase(id);
    return held;
}

Result<bool> DesktopBindings::contains(std::string_view text) const {
    auto accelerator = parse_accelerator(text);
    if (!accelerator)
        return make_error(accelerator.error());
    return std::any_of(m_registrations.begin(), m_registrations.end(),
                       [&](const Registration& registration) { return registration.accelerator == *accelerator; });
}

const DesktopBindings::Registration* DesktopBindings::holder_of(std::string_view id) const {
    for (auto it = m_registrations.rbegin(); it != m_registrations.rend(); ++it)
        if (it->purpose.id == id)
            return &*it;
    return nullptr;
}

std::vector<DesktopBindings::Binding> DesktopBindings::bindings() const {
    std::vector<Binding> out;
    for (const auto& registration : m_registrations) {
        const auto& id = registration.purpose.id;
        // Gives one entry per purpose, placed where its oldest registration stands, but with the
        // newest registration's description and accelerator.
        if (std::any_of(out.begin(), out.end(), [&](const Binding& binding) { return binding.id == id; }))
            continue;
        // Never null, since the id came from a registration in the list.
        const Registration* holder = holder_of(id);
        out.push_back({id, holder->purpose.description, portal_trigger(holder->accelerator)});
    }
    return out;
}

const ShortcutManager::Action* DesktopBindings::action_for(std::string_view id) const {
    const Registration* holder = holder_of(id);
    // Points into m_registrations, and a later add or remove may move the element, so use it
    // before changing the list.
    return holder ? &holder->action : nullptr;
}

std::optional<std::string> DesktopBindings::trigger_of(std::string_view text) const {
    auto accelerator = parse_accelerator(text);
    if (!accelerator)
        return std::nullopt;
    // add refuses duplicates, so at most one registration matches. A superseded registration
    // reports nothing, and unparsable text gives nothing rather than an error.
    for (const auto& registration : m_registrations) {
        if (registration.accelerator != *accelerator)
            continue;
        if (holder_of(registration.purpose.id) != &registration)
            return std::nullopt;
        auto reported = m_triggers.find(registration.purpose.id);
        if (reported == m_triggers.end())
            return std::nullopt;
        return reported->second;
    }
    return std::nullopt;
}

}  // namespace lumecta::shell::shortcuts
