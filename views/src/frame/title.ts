// The window's title follows the stored locale: the product name in that language.
import { appWindow } from '@/bridge/window'
import { resolveLocale, tIn } from '@/i18n'
import type { SettingsAccess } from '@/settings'

function retitle(stored: unknown): void {
  const title = tIn(resolveLocale(stored, 'en'), 'sidebar.title')
  appWindow.setTitle(title).catch((error: unknown) => console.debug('set_title failed', error))
}

export async function followTitle(access: SettingsAccess): Promise<void> {
  let changed = false
  access.onKeyChange('locale', (value) => {
    changed = true
    retitle(value)
  })
  let stored: unknown
  try {
    stored = await access.get('locale')
  } catch (error) {
    console.debug('read locale failed', error)
  }
  if (!changed) retitle(stored)
}
