// The one door between the views and the native side. Nothing else in the views
// touches `window.webkit`: every command, plug-in call and event goes through here.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue }

/** Facts the native side gives every page before any script runs. */
export interface WindowInfo {
  label: string
  platform: string
  arch: string
  osVersion: string
  /** The display session on Linux, "wayland" or "x11"; "" elsewhere. */
  session: string
}

type Reply = { ok: unknown } | { err: string }

interface NativeChannel {
  postMessage(message: { cmd: string; args: Record<string, unknown>; label: string }): Promise<Reply>
}

/** Sends one request and resolves with the reply; replaceable for unit tests. */
export type Transport = (cmd: string, args: Record<string, unknown>, label: string) => Promise<Reply>

function nativeChannel(): NativeChannel | undefined {
  return (window as unknown as { webkit?: { messageHandlers?: { ipc?: NativeChannel } } }).webkit
    ?.messageHandlers?.ipc
}

const nativeTransport: Transport = (cmd, args, label) => {
  const channel = nativeChannel()
  if (!channel) return Promise.reject('the native bridge is not available')
  return channel.postMessage({ cmd, args, label })
}

let transport: Transport = nativeTransport
let cachedInfo: WindowInfo | undefined

/** Reads the window facts that the native side wrote into the entry page's head. */
export function windowInfo(): WindowInfo {
  if (cachedInfo) return cachedInfo
  const meta = typeof document === 'undefined' ? null : document.querySelector('meta[name="lumecta-window"]')
  let parsed: Partial<WindowInfo> = {}
  try {
    parsed = JSON.parse(meta?.getAttribute('content') ?? '{}') as Partial<WindowInfo>
  } catch {
    parsed = {}
  }
  cachedInfo = {
    label: parsed.label ?? 'main',
    platform: parsed.platform ?? 'linux',
    arch: parsed.arch ?? 'x86_64',
    osVersion: parsed.osVersion ?? '',
    session: parsed.session ?? '',
  }
  return cachedInfo
}

/**
 * Calls a native command or plug-in operation. Resolves with its JSON value;
 * rejects with the native error text (a plain string), as commands report failures.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const reply = await transport(cmd, args, windowInfo().label)
  if (reply && typeof reply === 'object' && 'err' in reply) throw reply.err
  return (reply as { ok: T }).ok
}

type Handler = (payload: unknown) => void
const listeners = new Map<string, Set<Handler>>()

/** Registers a handler for a native event; the returned function removes it. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let set = listeners.get(event)
  if (!set) {
    set = new Set()
    listeners.set(event, set)
  }
  set.add(handler as Handler)
  return () => {
    listeners.get(event)?.delete(handler as Handler)
  }
}

/** Delivers a native event to this window's listeners; the native side calls it. */
export function dispatchEvent(event: string, payload: unknown): void {
  for (const handler of [...(listeners.get(event) ?? [])]) {
    try {
      handler(payload)
    } catch (error) {
      console.error(`listener for ${event} failed`, error)
    }
  }
}

/** Replaces the transport (unit tests); returns a function that restores the previous one. */
export function setTransport(next: Transport): () => void {
  const previous = transport
  transport = next
  return () => {
    transport = previous
  }
}

declare global {
  interface Window {
    __lumectaEmit?: (event: string, payload: unknown) => void
  }
}

if (typeof window !== 'undefined') window.__lumectaEmit = dispatchEvent
