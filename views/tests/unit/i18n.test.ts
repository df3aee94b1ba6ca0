import { describe, expect, it } from 'vitest'
import { catalogs, LOCALE_CODES, LOCALE_LABELS, resolveLocale, setLocale, t, tIn } from '@/i18n'

// The sections of the catalog and how many keys each holds. Besides its two messages,
// the app section names the files a screen skipped and the picture filter of a dialog.
const SECTION_SIZES: Record<string, number> = {
  app: 6,
  sidebar: 5,
  login: 9,
  text: 30,
  latex: 27,
  excel: 25,
  quick: 36,
  settings: 87,
  permissions: 2,
}

const keysOf = (catalog: object) =>
  Object.entries(catalog).flatMap(([section, names]) => Object.keys(names as object).map((name) => `${section}.${name}`))

describe('catalog contents', () => {
  it('English holds every section with its number of keys', () => {
    const sizes = Object.fromEntries(Object.entries(catalogs.en).map(([s, names]) => [s, Object.keys(names).length]))
    expect(sizes).toEqual(SECTION_SIZES)
  })

  it.each(LOCALE_CODES)('%s holds exactly the English keys', (code) => {
    expect(keysOf(catalogs[code]).sort()).toEqual(keysOf(catalogs.en).sort())
  })

  it.each(LOCALE_CODES)('no text of %s is empty or blank', (code) => {
    const blank = keysOf(catalogs[code]).filter((key) => tIn(code, key).trim() === '' || tIn(code, key) === key)
    expect(blank).toEqual([])
  })

  it('the hints that continue a line keep their leading " / "', () => {
    for (const code of LOCALE_CODES) {
      expect(tIn(code, 'text.tip_1_2').startsWith(' / ')).toBe(true)
      expect(tIn(code, 'text.tip_1_3').startsWith(' / ')).toBe(true)
    }
  })

  it.each([
    ['en', 'sidebar.title', 'Lumecta'],
    ['ja', 'sidebar.title', 'Lumectaオンライン変換'],
    ['zhtw', 'app.ocr_limited', '服務器壓力過大，請稍後再試'],
    ['zh', 'settings.ocr_lang_br', '葡萄牙语'],
    ['en', 'text.tip_1_2', ' / Drag Image to this area'],
  ] as const)('%s %s reads its given text', (code, key, text) => {
    expect(tIn(code, key)).toBe(text)
  })

  it('the language list labels are the same whatever the locale', () => {
    expect(LOCALE_LABELS).toEqual({ auto: 'Auto', en: 'English', zh: '简体中文', zhtw: '繁體中文', ja: '日本語' })
  })
})

describe('look-ups', () => {
  it('follow the current locale', () => {
    setLocale('zh')
    expect(t('sidebar.settings')).toBe('设置')
    setLocale('en')
    expect(t('sidebar.settings')).toBe('Settings')
  })

  it('an unknown key reads as itself, never as another locale’s text', () => {
    expect(tIn('ja', 'sidebar.nothing')).toBe('sidebar.nothing')
    expect(tIn('ja', 'nosection')).toBe('nosection')
  })
})

describe('locale resolution', () => {
  it.each([
    ['a known code is kept', 'ja', ['en-US'], 'ja'],
    ['zhtw is kept', 'zhtw', ['en-US'], 'zhtw'],
    ['auto with zh-HK gives Traditional Chinese', 'auto', ['zh-HK'], 'zhtw'],
    ['auto with zh-TW gives Traditional Chinese', 'auto', ['zh-TW'], 'zhtw'],
    ['auto with zh-Hant-TW is cut to zh', 'auto', ['zh-Hant-TW'], 'zh'],
    ['auto with zh-CN gives zh', 'auto', ['zh-CN'], 'zh'],
    ['auto with en-GB gives en', 'auto', ['en-GB'], 'en'],
    ['auto with ja-JP gives ja', 'auto', ['ja-JP'], 'ja'],
    ['auto with pt-BR falls back to en', 'auto', ['pt-BR'], 'en'],
    ['only the first preferred language counts', 'auto', ['pt-BR', 'ja-JP'], 'en'],
    ['an unknown stored value behaves like auto', 'en-US', ['ja-JP'], 'ja'],
    ['null behaves like auto', null, ['zh-HK'], 'zhtw'],
    ['a lower-case zh-tw is not the Taiwan tag', 'auto', ['zh-tw'], 'zh'],
  ])('%s', (_name, stored, languages, expected) => {
    expect(resolveLocale(stored, 'en', { languages })).toBe(expected)
  })

  it('without a preferred list the single language is used, then the fallback', () => {
    expect(resolveLocale('auto', 'en', { languages: [], language: 'ja-JP' })).toBe('ja')
    expect(resolveLocale('auto', 'en', {})).toBe('en')
  })
})
