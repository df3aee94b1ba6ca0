// System-wide shortcuts (`plugin:global-shortcut|…`): registrations are made by the
// commands `set_capture_shortcut` and `set_toggle_window_visible_shortcut`; the views
// remove them by accelerator text.
import { invoke, listen } from './index'

export const globalShortcut = {
  /** Removes the shortcut; an empty or unregistered accelerator is a no-op. */
  unregister: (shortcut: string) => invoke<null>('plugin:global-shortcut|unregister', { shortcut }),
  isRegistered: (shortcut: string) => invoke<boolean>('plugin:global-shortcut|is_registered', { shortcut }),
  /**
   * How shortcuts work on this desktop: "app" (the app takes the keys), "desktop" (the
   * desktop binds them; `trigger` is what it bound, null when nothing is) or "none".
   */
  describe: (shortcut: string) => invoke<ShortcutBinding>('plugin:global-shortcut|describe', { shortcut }),
}

/** Fired when the keys the desktop bound have changed. */
export const onShortcutsBound = (handler: () => void) => listen('shortcuts://bound', handler)

export interface ShortcutBinding {
  facility: 'app' | 'desktop' | 'none' | ''
  trigger: string | null
}
