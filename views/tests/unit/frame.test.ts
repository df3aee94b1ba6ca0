import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import type { HttpRequest } from '@/bridge/http'
import { envelope, fakeNative, settle, setWindowMeta, type FakeNative, type Handler } from '../support/native'

let native: FakeNative | undefined
let unmount: (() => void) | undefined

afterEach(() => {
  unmount?.()
  unmount = undefined
  native?.restore()
  native = undefined
  vi.restoreAllMocks()
})

interface FrameOptions {
  label?: string
  platform?: string
  settings?: Record<string, unknown>
  handlers?: Record<string, Handler>
  path?: string
}

/** Starts the front end as the window `label` would, on a fresh copy of the views. */
async function startWindow(options: FrameOptions = {}) {
  vi.resetModules()
  window.history.replaceState(null, '', options.path ?? '/')
  setWindowMeta({ label: options.label ?? 'main', platform: options.platform ?? 'windows', arch: 'x86_64', osVersion: '10' })
  vi.spyOn(console, 'debug').mockImplementation(() => {})
  const bridge = await import('@/bridge')
  const http = (request: HttpRequest) =>
    request.url.endsWith('user/launch') ? envelope(1, { token: 'tok-new', user: {} }) : envelope(1, { logout: false })
  native = fakeNative({
    bridge,
    http,
    settings: { token: 'tok', user: null, locale: 'en', should_offline: false, ...options.settings },
    handlers: options.handlers,
  })
  const { startFrontEnd } = await import('@/frame/startup')
  const target = document.createElement('div')
  document.body.appendChild(target)
  const { app, router } = await startFrontEnd(target)
  unmount = () => {
    app.unmount()
    target.remove()
  }
  await router.isReady()
  await settle()
  await nextTick()
  return { native: native!, router, target }
}

const page = (target: Element) => target.querySelector<HTMLElement>('main.route-page')
const menu = (target: Element) =>
  [...target.querySelectorAll<HTMLElement>('.sidebar-menu [data-menu]')].map((e) => e.dataset.menu)

// The recognition views are screens of their own; the others still show the route page.
const SCREENS: Record<string, string> = {
  'image-ocr': '[data-testid=image-text-screen]',
  'image-to-latex': '[data-testid=formula-screen]',
  'image-to-excel': '[data-testid=table-screen]',
}

describe('routes', () => {
  // The first start of a window imports every screen module, which takes a while on a loaded machine.
  it.each([
    ['/', 'image-ocr'],
    ['/image-ocr/en', 'image-ocr'],
    ['/image-to-latex', 'image-to-latex'],
    ['/image-to-excel', 'image-to-excel'],
    ['/no/such/view', 'image-ocr'],
  ])('%s shows %s', { timeout: 30000 }, async (path, route) => {
    const { target } = await startWindow({ path })
    expect(target.querySelector(SCREENS[route])).not.toBeNull()
  })

  it('login passes its section and service on', async () => {
    const { target } = await startWindow({ label: 'login', path: '/login?section=login&service=single' })
    const login = target.querySelector<HTMLElement>('.login-view')
    expect(login?.dataset.service).toBe('single')
    // Section "login" shows the login form.
    expect(login?.querySelector('form.login-form input[type=password]')).not.toBeNull()
  })

  // The first visit to the settings and quick views imports their modules, which takes a while on a loaded machine.
  it('a kept-alive view survives a switch to another one and back; a plain view is rebuilt', { timeout: 30000 }, async () => {
    const { router, target } = await startWindow({ path: '/image-ocr' })
    const first = page(target)
    await router.push('/image-to-excel')
    await settle()
    await router.push('/image-ocr')
    await settle()
    expect(page(target)).toBe(first)

    await router.push('/settings')
    await settle()
    const settingsPage = target.querySelector('.settings-view')
    expect(settingsPage).not.toBeNull()
    await router.push('/quick')
    await settle()
    await router.push('/settings')
    await settle()
    expect(target.querySelector('.settings-view')).not.toBeNull()
    expect(target.querySelector('.settings-view')).not.toBe(settingsPage)
  })
})

describe('side bar', () => {
  it('shows on the recognition views and hides elsewhere', { timeout: 30000 }, async () => {
    const { router, target } = await startWindow({ path: '/image-ocr' })
    const sidebar = target.querySelector<HTMLElement>('.sidebar')!
    expect(sidebar.style.display).toBe('')
    expect(target.querySelector('.frame-main')?.classList.contains('with-sidebar')).toBe(true)
    await router.push('/settings')
    await settle()
    expect(sidebar.style.display).toBe('none')
  })

  it('offline mode hides the formula and table entries until it is turned off', async () => {
    const { native, target } = await startWindow({ settings: { should_offline: true } })
    expect(menu(target)).toEqual(['home'])
    native.emit('store://change', { path: 'settings.json', key: 'should_offline', value: false })
    await nextTick()
    expect(menu(target)).toEqual(['home', 'latex', 'excel'])
  })

  it('the current route lights its entry', async () => {
    const { target } = await startWindow({ path: '/image-to-latex' })
    expect(target.querySelector('.sidebar-item.active')?.getAttribute('data-menu')).toBe('latex')
  })

  it('the settings button brings up the settings window', async () => {
    const { native, target } = await startWindow()
    target.querySelector<HTMLElement>('.sidebar-settings')!.click()
    await settle()
    expect(native.callsOf('show_window').map((c) => c.args)).toEqual([{ label: 'settings' }])
  })
})

describe('window start', () => {
  it('the main window renews the login, then checks it', async () => {
    const { native } = await startWindow()
    const paths = native.http.map((r) => r.url.replace(/^.*\/api\//, ''))
    expect(paths).toEqual(['user/launch', 'user/check'])
    expect(native.store.get('token')).toBe('tok-new')
  })

  it.each(['quick', 'settings', 'login'])('the %s window sends no launch', async (label) => {
    const { native } = await startWindow({ label, path: `/${label}` })
    expect(native.http).toEqual([])
  })

  it.each([
    ['main', 'windows', 'ja', 'Lumectaオンライン変換'],
    ['quick', 'windows', 'en', 'Lumecta'],
    ['main', 'windows', 'auto', 'Lumectaオンライン変換'],
  ])('the %s window on %s with locale %s is titled %s', async (label, platform, locale, title) => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['ja-JP'])
    const { native } = await startWindow({ label, platform, settings: { locale } })
    expect(native.callsOf('plugin:window|set_title').map((c) => c.args.title)).toEqual([title])
  })

  it.each([
    ['the settings window', 'settings', 'windows'],
    ['a window on macOS', 'main', 'MacIntel'],
  ])('%s gets no title from the frame', async (_name, label, platform) => {
    const { native } = await startWindow({ label, platform })
    expect(native.callsOf('plugin:window|set_title')).toEqual([])
  })

  it('a change of locale retitles the window and relabels the tray', async () => {
    const { native } = await startWindow({ settings: { locale: 'en' } })
    native.emit('store://change', { path: 'settings.json', key: 'locale', value: 'ja' })
    await settle()
    expect(native.callsOf('plugin:window|set_title').map((c) => c.args.title)).toEqual(['Lumecta', 'Lumectaオンライン変換'])
    expect(native.callsOf('update_tray_locale').map((c) => c.args.locale)).toEqual(['ja'])
  })

  it('the permissions guide titles the window while shown and gives the title back when left, in the current language', async () => {
    const { native, router } = await startWindow({ settings: { locale: 'en' } })
    const titles = () => native.callsOf('plugin:window|set_title').map((c) => c.args.title)
    await router.push('/permissions')
    await settle()
    expect(titles().at(-1)).toBe('Screen recording permission required')
    native.emit('store://change', { path: 'settings.json', key: 'locale', value: 'ja' })
    await settle()
    expect(titles().at(-1)).toBe('画面録画の許可が必要')
    await router.push('/image-to-latex')
    await settle()
    expect(titles().at(-1)).toBe('Lumectaオンライン変換')
    native.emit('store://change', { path: 'settings.json', key: 'locale', value: 'en' })
    await settle()
    expect(titles().at(-1)).toBe('Lumecta')
  })

  it.each([
    ['windows', 'win'],
    ['MacIntel', 'mac'],
  ])('platform %s marks the frame as %s', async (platform, os) => {
    const { target } = await startWindow({ platform })
    expect(target.querySelector<HTMLElement>('.frame')?.dataset.os).toBe(os)
  })

  it('the context menu of the web view is suppressed', async () => {
    await startWindow()
    const event = new Event('contextmenu', { cancelable: true, bubbles: true })
    document.body.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
  })
})

describe('theme', () => {
  it('starts from the window’s theme and follows the change event', async () => {
    const { native, target } = await startWindow({ handlers: { 'plugin:theme|get': () => 'dark' } })
    const frame = target.querySelector<HTMLElement>('.frame')!
    expect(frame.dataset.theme).toBe('dark')
    native.emit('theme://changed', 'light')
    await nextTick()
    expect(frame.dataset.theme).toBe('light')
    expect(frame.classList.contains('theme-light')).toBe(true)
  })

  it('a failed theme request leaves light', async () => {
    const { target } = await startWindow({ handlers: { 'plugin:theme|get': () => Promise.reject('no theme') } })
    expect(target.querySelector<HTMLElement>('.frame')?.dataset.theme).toBe('light')
  })
})
