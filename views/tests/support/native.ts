// A stand-in for the native side of the bridge: the only thing the unit tests replace.
// It answers commands and plug-in calls from handlers, keeps an in-memory settings
// store that notifies every listener after each set, and records every request.
import * as realBridge from '@/bridge'
import type { HttpReply, HttpRequest } from '@/bridge/http'

type Bridge = typeof realBridge

export interface NativeCall {
  cmd: string
  args: Record<string, unknown>
  label: string
}

export type Handler = (args: Record<string, unknown>) => unknown

export interface FakeNativeOptions {
  settings?: Record<string, unknown>
  handlers?: Record<string, Handler>
  /** Answers `plugin:http|fetch`. */
  http?: (request: HttpRequest) => HttpReply | Promise<HttpReply>
  bridge?: Bridge
}

const encoder = new TextEncoder()

export function base64Of(text: string | Uint8Array): string {
  const bytes = typeof text === 'string' ? encoder.encode(text) : text
  let binary = ''
  for (const byte of bytes) binary += String.fromCharCode(byte)
  return btoa(binary)
}

export function reply(status: number, body: unknown = '', headers: [string, string][] = []): HttpReply {
  const text = typeof body === 'string' ? body : JSON.stringify(body)
  return { status, statusText: '', headers, body: base64Of(text) }
}

export const envelope = (code: number, data: unknown = {}, msg = '') => reply(200, { code, msg, data })

/** What make_signature is faked to do: keep the fields, add a stamp and a signature. */
export function fakeSign(json: string): string {
  const record = JSON.parse(json) as Record<string, unknown>
  return JSON.stringify({ ...record, timestamp: 1700000000, nonce: 'n1', sign: 'signed' })
}

export function fakeNative(options: FakeNativeOptions = {}) {
  const bridge = options.bridge ?? realBridge
  const calls: NativeCall[] = []
  const store = new Map<string, unknown>(Object.entries(options.settings ?? {}))
  const http: HttpRequest[] = []

  const storeOp = (op: string, args: Record<string, unknown>): unknown => {
    const key = String(args.key)
    switch (op) {
      case 'get':
        return store.has(key) ? store.get(key) : null
      case 'set':
        store.set(key, args.value)
        bridge.dispatchEvent('store://change', { path: args.path, key, value: args.value })
        return null
      case 'save':
        return null
      default:
        throw `store operation ${op} is not faked`
    }
  }

  const handlers: Record<string, Handler> = {
    make_signature: (args) => fakeSign(String(args.json)),
    trigger_global: (args) => args.payload,
    update_tray_locale: () => null,
    show_window: () => null,
    'plugin:log|log': () => null,
    'plugin:dialog|message': () => null,
    'plugin:window|set_title': () => null,
    'plugin:theme|get': () => 'light',
    'plugin:http|fetch': async (args) => {
      http.push(args as unknown as HttpRequest)
      if (!options.http) throw 'no http handler in this test'
      return options.http(args as unknown as HttpRequest)
    },
    ...options.handlers,
  }

  const restore = bridge.setTransport(async (cmd, args, label) => {
    calls.push({ cmd, args, label })
    try {
      if (cmd.startsWith('plugin:store|') && !(cmd in handlers)) return { ok: storeOp(cmd.slice(13), args) }
      const handler = handlers[cmd]
      if (!handler) return { err: `command ${cmd} not found` }
      return { ok: await handler(args) }
    } catch (error) {
      return { err: typeof error === 'string' ? error : String(error) }
    }
  })

  return {
    calls,
    store,
    http,
    restore,
    handlers,
    /** The requests of one command, in order. */
    callsOf: (cmd: string) => calls.filter((call) => call.cmd === cmd),
    emit: (event: string, payload: unknown) => bridge.dispatchEvent(event, payload),
  }
}

export type FakeNative = ReturnType<typeof fakeNative>

/** Lets pending promise chains run to their end, without touching timers (fake or real). */
export async function settle(rounds = 200): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
}

/** Writes the window facts the native side puts into every page. */
export function setWindowMeta(info: Record<string, string>): void {
  document.head.querySelector('meta[name="lumecta-window"]')?.remove()
  const meta = document.createElement('meta')
  meta.setAttribute('name', 'lumecta-window')
  meta.setAttribute('content', JSON.stringify(info))
  document.head.appendChild(meta)
}
