// System-wide shortcuts (`plugin:global-shortcut|…`): registrations are made by the
// commands `set_capture_shortcut` and `set_toggle_window_visible_shortcut`; the views
// remove them by accelerator text.
import { invoke } from './index'

export const globalShortcut = {
  /** Removes the shortcut; an empty or unregistered accelerator is a no-op. */
  unregister: (shortcut: string) => invoke<null>('plugin:global-shortcut|unregister', { shortcut }),
  isRegistered: (shortcut: string) => invoke<boolean>('plugin:global-shortcut|is_registered', { shortcut }),
}
