// The four-language catalog: look-ups in the current or a named locale, switching, and
// the link between the stored `locale` setting, the open window and the tray.
import { ref, readonly, type App } from 'vue'
import type { JsonValue } from '@/bridge'
import { updateTrayLocale } from '@/bridge/commands'
import en, { type Catalog } from './locales/en'
import ja from './locales/ja'
import zh from './locales/zh'
import zhtw from './locales/zhtw'
import { resolveLocale, type LocaleCode } from './resolve'

export { LOCALE_CODES, isLocaleCode, resolveLocale, type LocaleCode } from './resolve'
export type { Catalog } from './locales/en'

type SectionKey<S extends keyof Catalog> = S extends string ? `${S}.${Extract<keyof Catalog[S], string>}` : never
/** A catalog key: section, a dot, name. */
export type CatalogKey = SectionKey<keyof Catalog>

export const catalogs: Readonly<Record<LocaleCode, Catalog>> = { en, zh, zhtw, ja }

/** The labels of the language list; the same in every locale. */
export const LOCALE_LABELS: Readonly<Record<LocaleCode | 'auto', string>> = {
  auto: 'Auto',
  en: 'English',
  zh: '简体中文',
  zhtw: '繁體中文',
  ja: '日本語',
}

const current = ref<LocaleCode>('en')

/** The window's current locale, reactive so that every text on screen follows it at once. */
export const currentLocale = readonly(current)

export function setLocale(code: LocaleCode): void {
  current.value = code
}

/** The text of `key` in `locale`. A key the catalog lacks reads as itself, never as another locale's text. */
export function tIn(locale: LocaleCode, key: CatalogKey | string): string {
  const dot = key.indexOf('.')
  const section = (catalogs[locale] as unknown as Record<string, Record<string, string> | undefined>)[key.slice(0, dot)]
  const text = dot > 0 ? section?.[key.slice(dot + 1)] : undefined
  return typeof text === 'string' ? text : key
}

/** The text of `key` in the current locale. */
export function t(key: CatalogKey | string): string {
  return tIn(current.value, key)
}

export function useI18n() {
  return { t, tIn, locale: currentLocale }
}

declare module 'vue' {
  interface ComponentCustomProperties {
    $t: typeof t
  }
}

/** Makes `$t` available in every template. */
export const i18n = {
  install(app: App) {
    app.config.globalProperties.$t = t
  },
}

/** What the catalog needs of the settings access. */
export interface LocaleSettings {
  get<T = JsonValue>(key: string): Promise<T | null>
  onKeyChange<T = JsonValue>(key: string, action: (value: T | null) => void): () => void
}

function tellTray(code: LocaleCode): void {
  updateTrayLocale(code).catch((error: unknown) => console.debug('update_tray_locale', error))
}

/**
 * Makes the stored `locale` the window's current locale and keeps following it. The
 * tray is told the resolved code at start only for "auto" (the shell already reads a
 * fixed choice itself), and on every later change whatever the value.
 */
export async function followLocale(access: LocaleSettings): Promise<() => void> {
  let changed = false
  const stop = access.onKeyChange('locale', (value) => {
    changed = true
    const code = resolveLocale(value)
    setLocale(code)
    tellTray(code)
  })
  let stored: unknown
  try {
    stored = await access.get('locale')
  } catch (error) {
    console.debug('read locale failed', error)
    return stop
  }
  // A change heard while reading is newer than what the read returned.
  if (changed) return stop
  const code = resolveLocale(stored)
  setLocale(code)
  if (stored === 'auto') tellTray(code)
  return stop
}
