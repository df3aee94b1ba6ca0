import { afterEach, describe, expect, it, vi } from 'vitest'
import { currentLocale, setLocale } from '@/i18n'
import { forwardChangesToShell, installSettings, setSettings, settings } from '@/settings'
import { fakeNative, settle, type FakeNative } from '../support/native'

let native: FakeNative
let uninstall: (() => void) | undefined
afterEach(() => {
  uninstall?.()
  uninstall = undefined
  native?.restore()
  vi.restoreAllMocks()
  setLocale('en')
})

const storeCalls = () => native.calls.filter((c) => c.cmd.startsWith('plugin:store|'))

describe('reading and writing', () => {
  it('a key the fresh store lacks reads as null', async () => {
    native = fakeNative({ settings: { token: '' } })
    await expect(settings.get('should_serve_local')).resolves.toBeNull()
    await expect(settings.get('token')).resolves.toBe('')
  })

  it('every store call names settings.json', async () => {
    native = fakeNative()
    await settings.set('locale', 'ja')
    await settings.get('locale')
    await settings.save()
    expect(storeCalls().map((c) => [c.cmd, c.args.path])).toEqual([
      ['plugin:store|set', 'settings.json'],
      ['plugin:store|get', 'settings.json'],
      ['plugin:store|save', 'settings.json'],
    ])
  })

  it('onKeyChange hears its key only, with the new value', async () => {
    native = fakeNative()
    const heard: unknown[] = []
    const stop = settings.onKeyChange('user', (value) => heard.push(value))
    await settings.set('token', 'abc')
    await settings.set('user', { nickname: 'Ann' })
    stop()
    expect(heard).toEqual([{ nickname: 'Ann' }])
  })

  it('onChange ignores notifications of another store file', async () => {
    native = fakeNative()
    const heard: unknown[] = []
    const stop = settings.onChange((key, value) => heard.push([key, value]))
    native.emit('store://change', { path: 'other.json', key: 'locale', value: 'ja' })
    native.emit('store://change', { path: 'settings.json', key: 'locale', value: 'zh' })
    stop()
    expect(heard).toEqual([['locale', 'zh']])
  })
})

describe('setSettings', () => {
  it('sets the keys in record order, each after the last, then saves once', async () => {
    native = fakeNative()
    await setSettings({ token: 't1', user: { nickname: 'Ann' } })
    expect(storeCalls().map((c) => [c.cmd, c.args.key ?? null])).toEqual([
      ['plugin:store|set', 'token'],
      ['plugin:store|set', 'user'],
      ['plugin:store|save', null],
    ])
    expect(native.store.get('user')).toEqual({ nickname: 'Ann' })
  })

  it('a failing write stops the rest, skips the save and never fails the caller', async () => {
    native = fakeNative({
      handlers: {
        'plugin:store|set': (args) => {
          if (args.key === 'b') throw 'store is read-only'
          return null
        },
      },
    })
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
    await expect(setSettings({ a: 1, b: 2, c: 3 })).resolves.toBeUndefined()
    expect(storeCalls().map((c) => [c.cmd, c.args.key ?? null])).toEqual([
      ['plugin:store|set', 'a'],
      ['plugin:store|set', 'b'],
    ])
    expect(debug).toHaveBeenCalledWith('setSettings err', 'store is read-only')
  })
})

describe('forwarding changes to the shell', () => {
  it('the settings window forwards each change as a store://change payload text', async () => {
    native = fakeNative({ settings: { locale: 'en' } })
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    uninstall = await installSettings('settings')
    await settings.set('should_window_pin', true)
    await settings.set('user', null)
    await settle()
    const forwarded = native.callsOf('trigger_global').map((c) => c.args)
    expect(forwarded).toEqual([
      { event: 'store://change', payload: '{"path":"settings.json","key":"should_window_pin","value":true}' },
      { event: 'store://change', payload: '{"path":"settings.json","key":"user","value":null}' },
    ])
  })

  it.each(['main', 'quick', 'login'])('the %s window forwards nothing', async (label) => {
    native = fakeNative({ settings: { locale: 'en' } })
    uninstall = await installSettings(label)
    await settings.set('capture_mode', 'dynamic')
    await settle()
    expect(native.callsOf('trigger_global')).toEqual([])
  })

  it('a failed forward does not stop the next one', async () => {
    let first = true
    native = fakeNative({
      handlers: {
        trigger_global: (args) => {
          if (first) {
            first = false
            throw 'listener failed'
          }
          return args.payload
        },
      },
    })
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    const stop = forwardChangesToShell()
    await settings.set('a', 1)
    await settings.set('b', 2)
    await settle()
    stop()
    expect(native.callsOf('trigger_global')).toHaveLength(2)
  })
})

describe('the catalog follows the stored locale', () => {
  it('a fixed locale is taken without telling the tray', async () => {
    native = fakeNative({ settings: { locale: 'ja' } })
    uninstall = await installSettings('main')
    expect(currentLocale.value).toBe('ja')
    expect(native.callsOf('update_tray_locale')).toEqual([])
  })

  it('"auto" resolves the system language and tells the tray', async () => {
    native = fakeNative({ settings: { locale: 'auto' } })
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['zh-HK'])
    uninstall = await installSettings('main')
    await settle()
    expect(currentLocale.value).toBe('zhtw')
    expect(native.callsOf('update_tray_locale').map((c) => c.args)).toEqual([{ locale: 'zhtw' }])
  })

  it('every later change switches and tells the tray, whatever the value', async () => {
    native = fakeNative({ settings: { locale: 'ja' } })
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-GB'])
    uninstall = await installSettings('quick')
    await settings.set('locale', 'en')
    await settings.set('locale', 'zh')
    await settings.set('locale', 'auto')
    await settle()
    expect(currentLocale.value).toBe('en')
    expect(native.callsOf('update_tray_locale').map((c) => c.args.locale)).toEqual(['en', 'zh', 'en'])
  })

  it('a failed read keeps the starting locale', async () => {
    native = fakeNative({ handlers: { 'plugin:store|get': () => Promise.reject('no store') } })
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    uninstall = await installSettings('main')
    expect(currentLocale.value).toBe('en')
  })
})
