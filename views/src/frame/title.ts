// The window's title follows the stored locale: the product name in that language, or,
// while a view that names the window itself is shown (the permissions guide), that
// view's title. When the view goes, the frame's own title comes back.
import { appWindow } from '@/bridge/window'
import { resolveLocale, tIn } from '@/i18n'
import type { SettingsAccess } from '@/settings'

/** The catalog key of the frame's own title, once the frame titles its window. */
let frameKey: string | null = null
/** The catalog key a shown view put in place of the frame's title. */
let viewKey: string | null = null
let storedLocale: unknown

function retitle(): void {
  const key = viewKey ?? frameKey
  if (!key) return
  appWindow.setTitle(tIn(resolveLocale(storedLocale, 'en'), key)).catch((error: unknown) => console.debug('set_title failed', error))
}

function localeChanged(value: unknown): void {
  storedLocale = value
  retitle()
}

let following: Promise<void> | null = null

/** Reads the stored locale once and follows its changes, for the frame's and the views' titles alike. */
function followLocale(access: SettingsAccess): Promise<void> {
  following ??= (async () => {
    let changed = false
    access.onKeyChange('locale', (value) => {
      changed = true
      localeChanged(value)
    })
    let stored: unknown
    try {
      stored = await access.get('locale')
    } catch (error) {
      console.debug('read locale failed', error)
    }
    if (!changed) storedLocale = stored
  })()
  return following
}

/** The frame titles its window `sidebar.title` in the stored language, from now on. */
export async function followTitle(access: SettingsAccess): Promise<void> {
  frameKey = 'sidebar.title'
  await followLocale(access)
  retitle()
}

/**
 * A view titles the window with `key` while it is shown; the returned function gives
 * the title back to the frame (or leaves the window's title alone where the frame sets none).
 */
export function holdTitle(access: SettingsAccess, key: string): () => void {
  viewKey = key
  void followLocale(access).then(() => {
    if (viewKey === key) retitle()
  })
  return () => {
    if (viewKey !== key) return
    viewKey = null
    retitle()
  }
}
