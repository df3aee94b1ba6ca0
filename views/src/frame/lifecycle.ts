// What the frame of a window does once it exists.
import { windowInfo, type WindowInfo } from '@/bridge'
import { startupLaunch } from '@/session'
import { settings } from '@/settings'
import { followTheme } from './theme'
import { followTitle } from './title'

export type OsKind = 'mac' | 'win'

export function osKind(platform: string): OsKind {
  return /mac/i.test(platform) ? 'mac' : 'win'
}

/**
 * What the frame does once it exists: the main window renews the login, every window
 * follows the system theme, and outside macOS every window but the settings window
 * carries the product name in the stored language as its title.
 */
export function frameCreated(info: WindowInfo = windowInfo()): { os: OsKind } {
  const os = osKind(info.platform)
  if (info.label === 'main') void startupLaunch()
  void followTheme()
  if (os !== 'mac' && info.label !== 'settings') void followTitle(settings)
  return { os }
}

