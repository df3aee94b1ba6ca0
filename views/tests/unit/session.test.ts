import { afterEach, describe, expect, it, vi } from 'vitest'
import type { HttpReply, HttpRequest } from '@/bridge/http'
import { envelope, fakeNative, reply, settle, setWindowMeta, type FakeNative } from '../support/native'

type Routes = Record<string, HttpReply | ((body: Record<string, unknown>) => HttpReply | Promise<HttpReply>)>

const LOGGED_IN = { token: 'tok-old', user: { nickname: 'Old' } }

let native: FakeNative | undefined

/** Loads the views afresh as the window `label` would, with the service answering from `routes`. */
async function windowOf(label: string, routes: Routes, settings: Record<string, unknown> = LOGGED_IN) {
  vi.resetModules()
  setWindowMeta({ label, platform: 'windows', arch: 'x86_64', osVersion: '10 (19045)' })
  const bridge = await import('@/bridge')
  const pinia = await import('pinia')
  pinia.setActivePinia(pinia.createPinia())
  const session = await import('@/session')
  const { useViewStore } = await import('@/frame/state')
  const http = (request: HttpRequest) => {
    const path = request.url.replace(/^.*\/api\//, '')
    const route = routes[path] ?? (path === 'user/check' ? envelope(1, { logout: false }) : undefined)
    if (route === undefined) return Promise.reject(`no route for ${path}`)
    const body = request.body?.type === 'Json' ? (request.body.payload as Record<string, unknown>) : {}
    return typeof route === 'function' ? route(body) : route
  }
  native = fakeNative({ bridge, http, settings })
  session.installSession()
  return { session, native, view: useViewStore() }
}

const sentTo = (n: FakeNative, path: string) =>
  n.http.filter((r) => r.url.endsWith(`/api/${path}`)).map((r) => (r.body?.type === 'Json' ? r.body.payload : undefined))

const storeWrites = (n: FakeNative) =>
  n.calls.filter((c) => c.cmd === 'plugin:store|set' || c.cmd === 'plugin:store|save').map((c) => [c.cmd.slice(13), c.args.key ?? null])

afterEach(() => {
  native?.restore()
  native = undefined
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('login', () => {
  it.each([
    ['a name with "@" anywhere', 'ann@example.test', 'email'],
    ['a trailing "@"', 'ann@', 'email'],
    ['a mobile number', '13800138000', 'mobile'],
    ['letters without "@"', 'ann', 'mobile'],
    ['an empty name', '', 'mobile'],
  ])('%s is sent as %s', async (_name, username, type) => {
    const { session, native } = await windowOf('login', { 'user/login': envelope(1, { token: 't', user: {} }) })
    await session.loginAndStore(username, ' pw ')
    expect(sentTo(native, 'user/login')[0]).toMatchObject({ username, password: ' pw ', type })
  })

  it('a success stores token then user, then saves once', async () => {
    const { session, native } = await windowOf('login', {
      'user/login': envelope(1, { token: 'tok-new', user: { nickname: 'Ann', avatars: ['a.png'] } }),
    })
    await session.loginAndStore('ann@example.test', 'pw')
    expect(storeWrites(native)).toEqual([
      ['set', 'token'],
      ['set', 'user'],
      ['save', null],
    ])
    expect(native.store.get('token')).toBe('tok-new')
    expect(native.store.get('user')).toEqual({ nickname: 'Ann', avatars: ['a.png'] })
  })

  it.each([
    ['the device limit shows the catalog text', envelope(0, { respCode: 400401 }, 'limit'), /number of devices logged in/],
    ['any other refusal shows the service message', envelope(0, {}, '密码错误'), /^密码错误$/],
    ['a refusal without a message fails with an empty text', reply(200, { code: 5 }), /^$/],
  ])('%s and stores nothing', async (_name, answer, text) => {
    const { session, native } = await windowOf('login', { 'user/login': answer }, { token: '', user: null })
    const failure = (await session.loginAndStore('ann', 'pw').catch((e: unknown) => e)) as Error
    expect(failure.name).toBe('CustomErr')
    expect(failure.message).toMatch(text)
    expect(storeWrites(native)).toEqual([])
  })
})

describe('logout', () => {
  it('the service’s yes clears token and user together', async () => {
    const { session, native } = await windowOf('settings', { 'user/logout': envelope(1) })
    await session.logout()
    expect(native.store.get('token')).toBe('')
    expect(native.store.get('user')).toBeNull()
  })

  it.each([
    ['a refusal', envelope(0, {}, 'not now')],
    ['an unreachable service', reply(503, '')],
  ])('%s keeps the stored login', async (_name, answer) => {
    const { session, native } = await windowOf('settings', { 'user/logout': answer })
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    await expect(session.logout()).rejects.toBeTruthy()
    expect(native.store.get('token')).toBe('tok-old')
  })
})

describe('launch', () => {
  it('a renewal stores the new token and user', async () => {
    const { session, native } = await windowOf('settings', {
      'user/launch': envelope(1, { token: 'tok-new', user: { nickname: 'New' } }),
    })
    await session.launch({ source: 'userinfo' })
    expect(sentTo(native, 'user/launch')[0]).toMatchObject({ source: 'userinfo', token: 'tok-old' })
    expect(native.store.get('token')).toBe('tok-new')
    expect(native.store.get('user')).toEqual({ nickname: 'New' })
  })

  it.each([
    ['code 1 with an empty token', envelope(1, { token: '', user: {} }, ''), 'ChainBreakErr', ''],
    ['code 1 without data', reply(200, { code: 1, msg: 'odd' }), 'ChainBreakErr', 'odd'],
    ['another code', envelope(9, {}, 'maintenance'), 'ChainBreakErr', 'maintenance'],
    ['code 3 without relaunch', envelope(3, {}, '请重新登录'), 'CustomErr', '请重新登录'],
  ])('%s stores nothing and fails with %s', async (_name, answer, kind, message) => {
    const { session, native } = await windowOf('settings', { 'user/launch': answer })
    const failure = (await session.launch({ source: 'userinfo' }).catch((e: unknown) => e)) as Error
    expect([failure.name, failure.message]).toEqual([kind, message])
    expect(storeWrites(native)).toEqual([])
    expect(native.callsOf('show_window')).toEqual([])
  })

  it('code 3 with relaunch clears the login and brings up the settings window', async () => {
    const { session, native } = await windowOf('main', { 'user/launch': envelope(3, { relaunch: true }, '登录已失效') })
    const failure = (await session.launch({ source: 'startup' }).catch((e: unknown) => e)) as Error
    await settle()
    expect([failure.name, failure.message]).toEqual(['CustomErr', '登录已失效'])
    expect(native.store.get('token')).toBe('')
    expect(native.store.get('user')).toBeNull()
    expect(native.callsOf('show_window').map((c) => c.args)).toEqual([{ label: 'settings' }])
  })
})

describe('start-up launch in the main window', () => {
  it('a CustomErr is shown in a message box with an empty title, then the check runs', async () => {
    const { session, native } = await windowOf('main', { 'user/launch': envelope(3, {}, '账号已停用') })
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    await session.startupLaunch()
    await settle()
    expect(native.callsOf('plugin:dialog|message').map((c) => c.args)).toEqual([{ message: '账号已停用', title: '' }])
    expect(sentTo(native, 'user/check')).toHaveLength(1)
    expect(console.debug).toHaveBeenCalledWith('userLaunch err', expect.objectContaining({ name: 'CustomErr' }))
  })

  it.each([
    ['a ChainBreakErr', envelope(1, { token: '' })],
    ['a transport failure', reply(500, 'down')],
    ['a reply that is no envelope', reply(200, 'not json')],
  ])('%s is shown nowhere', async (_name, answer) => {
    const { session, native } = await windowOf('main', { 'user/launch': answer })
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    await session.startupLaunch()
    await settle()
    expect(native.callsOf('plugin:dialog|message')).toEqual([])
  })

  it('the check uses the token read before the launch', async () => {
    const { session, native } = await windowOf('main', { 'user/launch': envelope(1, { token: 'tok-new', user: {} }) })
    await session.startupLaunch()
    await settle()
    expect(sentTo(native, 'user/check')).toHaveLength(1)
  })

  it('with nobody logged in no check is sent', async () => {
    const { session, native } = await windowOf('main', { 'user/launch': envelope(1, { token: '' }) }, { token: '', user: null })
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    await session.startupLaunch()
    await settle()
    expect(sentTo(native, 'user/launch')).toHaveLength(1)
    expect(sentTo(native, 'user/check')).toEqual([])
  })
})

describe('session check', () => {
  it.each([
    ['main', 1],
    ['quick', 1],
    ['settings', 0],
    ['login', 0],
  ])('two requests from the %s window send %i check(s)', async (label, expected) => {
    const { native } = await windowOf(label, { 'sign/text': envelope(1) })
    const { post } = await import('@/transport')
    await post('sign/text', {})
    await post('sign/text', {})
    await settle()
    expect(sentTo(native, 'user/check')).toHaveLength(expected)
  })

  it('a request after ten minutes sends another check', async () => {
    vi.useFakeTimers()
    const { native, view } = await windowOf('main', { 'sign/text': envelope(1) })
    const { post } = await import('@/transport')
    await post('sign/text', {})
    await settle()
    expect(view.isUserChecked).toBe(true)
    await vi.advanceTimersByTimeAsync(599999)
    await post('sign/text', {})
    await settle()
    expect(sentTo(native, 'user/check')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(view.isUserChecked).toBe(false)
    await post('sign/text', {})
    await settle()
    expect(sentTo(native, 'user/check')).toHaveLength(2)
  })

  it('user/launch itself starts no check', async () => {
    const { native } = await windowOf('main', { 'user/launch': envelope(1, { token: 'x', user: {} }) })
    const { post } = await import('@/transport')
    await post('user/launch', { source: 'startup' })
    await settle()
    expect(sentTo(native, 'user/check')).toEqual([])
  })

  it('a provider request starts no check', async () => {
    const { native } = await windowOf('main', { 'user/launch': envelope(1, { token: 'x', user: {} }) })
    native.handlers['plugin:http|fetch'] = () => reply(200, '{}')
    const { post } = await import('@/transport')
    await post('https://ocr.provider.test/v1', {})
    await settle()
    expect(native.callsOf('plugin:http|fetch')).toHaveLength(1)
  })

  it.each([
    ['logout true clears the login', { logout: true }, ''],
    ['logout false keeps it', { logout: false }, 'tok-old'],
    ['no logout field keeps it', {}, 'tok-old'],
  ])('%s', async (_name, data, token) => {
    const { session, native } = await windowOf('quick', { 'user/check': envelope(1, data) })
    session.sessionCheck('tok-old', false)
    await settle()
    expect(native.store.get('token')).toBe(token)
  })

  it('a failing check changes nothing and is shown nowhere', async () => {
    const { session, native } = await windowOf('quick', { 'user/check': reply(500, '') })
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    session.sessionCheck('tok-old', false)
    await settle()
    expect(native.store.get('token')).toBe('tok-old')
    expect(native.callsOf('plugin:dialog|message')).toEqual([])
  })
})
