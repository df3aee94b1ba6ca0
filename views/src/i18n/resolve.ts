// Turns the stored `locale` setting into one of the catalog's locale codes.

export const LOCALE_CODES = ['en', 'zh', 'zhtw', 'ja'] as const
export type LocaleCode = (typeof LOCALE_CODES)[number]

export function isLocaleCode(value: unknown): value is LocaleCode {
  return typeof value === 'string' && (LOCALE_CODES as readonly string[]).includes(value)
}

/** The web view's language preferences, as `navigator` reports them. */
export interface LanguageSource {
  languages?: readonly string[]
  language?: string
}

function systemLanguage(source: LanguageSource | undefined, fallback: string): string {
  return source?.languages?.[0] || source?.language || fallback
}

/**
 * A known code is taken as it is; "auto" and anything unknown follow the system
 * language. Hong Kong and Taiwan Chinese read Traditional Chinese; every other tag is
 * cut to its first two letters, and what the catalog lacks becomes the fallback.
 */
export function resolveLocale(
  stored: unknown,
  fallback: LocaleCode = 'en',
  source: LanguageSource | undefined = typeof navigator === 'undefined' ? undefined : navigator,
): LocaleCode {
  if (isLocaleCode(stored)) return stored
  const language = systemLanguage(source, fallback)
  const code = language === 'zh-TW' || language === 'zh-HK' ? 'zhtw' : language.slice(0, 2)
  return isLocaleCode(code) ? code : fallback
}
