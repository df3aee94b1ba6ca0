// The views' access to the one settings file of the system. Every window reads and
// writes `settings.json` through the shell's store, and hears every change made in any
// window through the store's change notification.
import type { JsonValue } from '@/bridge'
import { triggerGlobal } from '@/bridge/commands'
import { SETTINGS_PATH, store, type StoreChange } from '@/bridge/store'
import { followLocale } from '@/i18n'

export { resolveLocale } from '@/i18n/resolve'

export interface SettingsAccess {
  readonly path: string
  /** The stored value; null when the key is absent. */
  get<T = JsonValue>(key: string): Promise<T | null>
  /** Done when the store holds the value; the file is written by `save`. */
  set(key: string, value: JsonValue): Promise<void>
  save(): Promise<void>
  /** Runs `action` with the new value on every change of `key`. */
  onKeyChange<T = JsonValue>(key: string, action: (value: T | null) => void): () => void
  /** Runs `action` on every change of this store. */
  onChange(action: (key: string, value: JsonValue | null) => void): () => void
}

function followChanges(path: string, action: (change: StoreChange) => void): () => void {
  return store.onChange((change) => {
    if (change && change.path === path) action(change)
  })
}

/** The handle on `settings.json`; one per window, shared by all its views. */
export const settings: SettingsAccess = {
  path: SETTINGS_PATH,
  get: async <T = JsonValue>(key: string) => {
    const value = await store.get<T>(key)
    return value === undefined ? null : value
  },
  set: async (key, value) => {
    await store.set(key, value)
  },
  save: async () => {
    await store.save()
  },
  onKeyChange: <T = JsonValue>(key: string, action: (value: T | null) => void) =>
    followChanges(SETTINGS_PATH, (change) => {
      if (change.key === key) action((change.value ?? null) as T | null)
    }),
  onChange: (action) => followChanges(SETTINGS_PATH, (change) => action(change.key, change.value ?? null)),
}

/**
 * Writes several keys one after the other, in the record's order, then saves once.
 * A failure stops the remaining writes and skips the save; it is noted in the debug
 * output and never reaches the caller.
 */
export async function setSettings(values: Record<string, JsonValue>): Promise<void> {
  try {
    for (const [key, value] of Object.entries(values)) {
      await settings.set(key, value)
    }
    await settings.save()
  } catch (error) {
    console.debug('setSettings err', error)
  }
}

/**
 * Passes every settings change on to the shell's own listeners, which follow the
 * settings the native side needs. Only the settings window does this: it lives as long
 * as the process, so changes made in any window reach the shell exactly once.
 */
export function forwardChangesToShell(access: SettingsAccess = settings): () => void {
  return access.onChange((key, value) => {
    const payload = JSON.stringify({ path: access.path, key, value })
    triggerGlobal('store://change', payload).then(
      (echo) => console.debug('trigger_global', echo),
      (error: unknown) => console.debug('trigger_global', error),
    )
  })
}

/**
 * Binds the window to the settings store: the catalog follows `locale`; the settings
 * window forwards changes. The window keeps these for its whole life; the returned
 * function exists for tests.
 */
export async function installSettings(label: string, access: SettingsAccess = settings): Promise<() => void> {
  const stopForwarding = label === 'settings' ? forwardChangesToShell(access) : () => {}
  const stopLocale = await followLocale(access)
  return () => {
    stopForwarding()
    stopLocale()
  }
}
