import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { createReporter, errorRecord, installErrorHooks, ROUTER_TAG } from '@/frame/errors'
import { fakeNative, settle, type FakeNative } from '../support/native'

let native: FakeNative
afterEach(() => {
  native?.restore()
  window.onerror = null
  vi.restoreAllMocks()
})

const logged = () =>
  native.callsOf('plugin:log|log').map((c) => {
    const text = String(c.args.message)
    const blank = text.indexOf(' [')
    return { level: c.args.level, msg: text.slice(0, blank), extras: JSON.parse(text.slice(blank + 1)) as unknown[] }
  })

describe('error record', () => {
  it.each([
    [
      'a plain text message is filed as unknown',
      ['Script error.', 'app://main/x.js', 3, 9],
      { msg: 'Script error.', file: 'unknown', ln: 3, col: 9, url: 'app://main/x.js', info: false },
    ],
    [
      'an error object gives its message; missing places read false',
      [new Error('boom')],
      { msg: 'boom', file: false, ln: false, col: false, url: false, info: false },
    ],
    [
      'the given line and column stand in for the error’s own',
      [new Error('boom'), '/image-ocr', 12, 4],
      { msg: 'boom', file: false, ln: 12, col: 4, url: '/image-ocr', info: false },
    ],
    [
      'an error’s own file, line and column win',
      [{ message: 'm', fileName: 'a.js', lineNumber: 7, columnNumber: 2 }, undefined, 1, 1],
      { msg: 'm', file: 'a.js', ln: 7, col: 2, url: false, info: false },
    ],
    [
      'extra information is kept as JSON text',
      [new Error('x'), '/settings', undefined, undefined, 'setup function'],
      { msg: 'x', file: false, ln: false, col: false, url: '/settings', info: '"setup function"' },
    ],
  ] as const)('%s', (_name, args, expected) => {
    expect(errorRecord(...(args as unknown as Parameters<typeof errorRecord>))).toEqual(expected)
  })
})

describe('reporter', () => {
  it('logs one error-level entry: the message and a one-element list with err, url and userAgent', async () => {
    native = fakeNative()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    createReporter()('plain failure', 'app://x.js', 1, 2)
    await settle()
    expect(logged()).toEqual([
      {
        level: 5,
        msg: 'plain failure',
        extras: [
          {
            err: { msg: 'plain failure', file: 'unknown', ln: 1, col: 2, url: 'app://x.js', info: false },
            url: window.location.href,
            userAgent: navigator.userAgent,
          },
        ],
      },
    ])
    expect(console.error).toHaveBeenCalledWith('plain failure')
  })
})

describe('error hooks', () => {
  async function mount(component: ReturnType<typeof defineComponent>) {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component },
        { path: '/broken', component: () => Promise.reject(new Error('chunk missing')) },
      ],
    })
    const app = createApp({ render: () => h('div', [h(component)]) })
    installErrorHooks(app, router)
    app.use(router)
    await router.push('/')
    app.mount(document.createElement('div'))
    return { app, router }
  }

  it('an uncaught window error is reported and swallowed', async () => {
    native = fakeNative()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await mount(defineComponent({ render: () => h('p') }))
    const handled = window.onerror?.('Uncaught oops', 'app://main/a.js', 5, 6, undefined)
    await settle()
    expect(handled).toBe(true)
    expect(logged()[0].extras[0]).toMatchObject({ err: { msg: 'Uncaught oops', file: 'unknown', ln: 5, col: 6 } })
  })

  it('a view error is reported with the route’s full path and where it happened', async () => {
    native = fakeNative()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await mount(
      defineComponent({
        setup() {
          throw new Error('view broke')
        },
        render: () => h('p'),
      }),
    )
    await settle()
    const [entry] = logged()
    expect(entry.msg).toBe('view broke')
    expect(entry.extras[0]).toMatchObject({ err: { msg: 'view broke', url: '/', ln: false, col: false } })
    expect((entry.extras[0] as { err: { info: string } }).err.info).toMatch(/setup/)
  })

  it('a router error is reported with the router’s tag and no address', async () => {
    native = fakeNative()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { router } = await mount(defineComponent({ render: () => h('p') }))
    await router.push('/broken').catch(() => {})
    await settle()
    expect(logged()[0].extras[0]).toMatchObject({
      err: { msg: 'chunk missing', url: false, info: JSON.stringify(ROUTER_TAG) },
    })
  })
})
