// The one service client of a window. Own-service requests get the stored token and
// the native signature and come back unwrapped from the service's envelope; provider
// requests go out and come back unchanged. Every request is performed by the shell's
// HTTP client.
import type { JsonValue } from '@/bridge'
import { makeSignature } from '@/bridge/commands'
import { httpFetch, type HttpBody, type HttpReply, type HttpRequest } from '@/bridge/http'
import { settings } from '@/settings'
import { bytesToBase64, base64ToBytes, decodeUtf8, parseJson } from './codec'
import { CustomErr } from './errors'
import { providerErrorText } from './providers'
import { reasonPhrase } from './status'

export type ResponseType = 'json' | 'text' | 'document' | 'arraybuffer' | 'blob'

export type RequestBody = Record<string, unknown> | string | ArrayBuffer | Uint8Array | Blob | FormData

export interface RequestOptions {
  headers?: Record<string, string>
  /** What becomes the reply's `data`; "json" by default. */
  responseType?: ResponseType
}

export interface HttpResponse<T = unknown> {
  data: T
  status: number
  statusText: string
  headers: Record<string, string>
}

/** Every reply of the own service. */
export interface Envelope<D = Record<string, unknown>> {
  code: number
  msg: string
  data: D
}

/** A failure of the transport itself: a time-out or a status outside 200–299. */
export class TransportError extends Error {
  code?: string
  response?: HttpResponse
  constructor(message: string, options: { code?: string; response?: HttpResponse } = {}) {
    super(message)
    this.name = 'TransportError'
    this.code = options.code
    this.response = options.response
  }
}

export const DEFAULT_TIMEOUT_MS = 60000
export const SIGNATURE_REJECTED = '接口签名错误'
const TIMEOUT_TEXTS = new Set([
  'failed to execute API: Network Error: Io Error: timed out',
  'failed to execute API: Network Error: Io Error: connection timed out',
])

export interface ClientConfig {
  /** The own service's API base address, such as https://host/api/. */
  apiBase: string
  /** The own service's secondary host address, such as http://host. */
  secondaryHost: string
  timeoutMs?: number
}

/** Started for every request: the token read for it and whether the check should be skipped. */
export type SessionCheck = (token: string, skip: boolean) => void

let sessionCheck: SessionCheck = () => {}

/** The session module hands its check to the client here. */
export function setSessionCheck(check: SessionCheck): void {
  sessionCheck = check
}

const isAbsolute = (url: string) => /^https?:\/\//i.test(url)

/**
 * True when `url` begins with `prefix` and ends there or goes on with a path, query or
 * fragment, so that a look-alike host such as prefix + ".example.org" is not taken
 * for the service and never receives the token.
 */
function startsWithHost(url: string, prefix: string): boolean {
  if (!prefix || !url.toLowerCase().startsWith(prefix.toLowerCase())) return false
  const next = url.charAt(prefix.length)
  return next === '' || next === '/' || next === '?' || next === '#'
}

function hostOf(address: string): string {
  try {
    return new URL(address).origin
  } catch {
    return address.replace(/\/+$/, '')
  }
}

export function roundTimeout(timeoutMs: number): number {
  return Math.round(timeoutMs / 1000) * 1000
}

export function joinUrl(base: string, path: string): string {
  if (isAbsolute(path)) return path
  return `${base.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value) && Object.getPrototypeOf(value) === Object.prototype

function mergeHeaders(...sets: (Record<string, string> | undefined)[]): Map<string, [string, string]> {
  const merged = new Map<string, [string, string]>()
  for (const set of sets) {
    for (const [name, value] of Object.entries(set ?? {})) merged.set(name.toLowerCase(), [name, String(value)])
  }
  return merged
}

async function encodeBody(body: RequestBody | undefined, headers: Map<string, [string, string]>): Promise<HttpBody | undefined> {
  if (body === undefined || body === null) return undefined
  if (typeof body === 'string') {
    // A text body leaves exactly as the caller wrote it: providers that sign or hash
    // the body (a digest header, a payload hash) would refuse a re-serialised copy.
    // A text that is JSON is still labelled as JSON unless the caller said otherwise.
    if (!headers.has('content-type') && parseJson(body) !== undefined) {
      headers.set('content-type', ['Content-Type', 'application/json'])
    }
    return { type: 'Text', payload: body }
  }
  if (body instanceof Uint8Array) return { type: 'Bytes', payload: bytesToBase64(body) }
  if (body instanceof ArrayBuffer) return { type: 'Bytes', payload: bytesToBase64(new Uint8Array(body)) }
  if (typeof Blob !== 'undefined' && body instanceof Blob) {
    return { type: 'Bytes', payload: bytesToBase64(new Uint8Array(await body.arrayBuffer())) }
  }
  if (typeof FormData !== 'undefined' && body instanceof FormData) {
    const payload: Record<string, string> = {}
    for (const [name, value] of body.entries()) {
      if (typeof value !== 'string') throw new Error(`form field ${name} is a file; only text fields can be sent`)
      payload[name] = value
    }
    return { type: 'Form', payload }
  }
  const text = JSON.stringify(body)
  if (!headers.has('content-type')) headers.set('content-type', ['Content-Type', 'application/json'])
  return { type: 'Json', payload: JSON.parse(text) as JsonValue }
}

function decodeReply(reply: HttpReply, responseType: ResponseType): HttpResponse {
  const bytes = base64ToBytes(reply.body ?? '')
  const text = decodeUtf8(bytes)
  let data: unknown
  switch (responseType) {
    case 'text':
    case 'document':
      data = text
      break
    case 'arraybuffer':
      data = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)
      break
    case 'blob':
      data = new Blob([bytes as BlobPart], { type: 'application/octet-stream' })
      break
    default:
      data = parseJson(text)
  }
  const headers: Record<string, string> = {}
  for (const [name, value] of reply.headers ?? []) {
    const key = name.toLowerCase()
    headers[key] = key in headers ? `${headers[key]}, ${value}` : value
  }
  return { data, status: reply.status, statusText: reasonPhrase(reply.status), headers }
}

export function createClient(config: ClientConfig) {
  const timeoutMs = config.timeoutMs ?? DEFAULT_TIMEOUT_MS
  const apiHost = hostOf(config.apiBase)
  const secondaryHost = config.secondaryHost.replace(/\/+$/, '')

  /** Only the own service's addresses get the token and the signature. */
  function isOwnService(url: string): boolean {
    if (!isAbsolute(url)) return true
    return startsWithHost(url, apiHost) || startsWithHost(url, secondaryHost)
  }

  async function signedBody(body: RequestBody | undefined, token: string): Promise<Record<string, unknown>> {
    let record: Record<string, unknown>
    if (body === undefined || body === null) record = {}
    else if (isRecord(body)) record = { ...body }
    else if (typeof body === 'string' && isRecord(parseJson(body))) record = parseJson(body) as Record<string, unknown>
    else throw new Error('a request to the service needs a record as its body')
    // The token goes last, replacing any the caller gave.
    delete record.token
    record.token = token
    const signed = parseJson(await makeSignature(JSON.stringify(record)))
    if (!isRecord(signed)) throw new Error('make_signature did not return a JSON object')
    return signed
  }

  async function send(url: string, method: string, body: RequestBody | undefined, options: RequestOptions) {
    const headers = mergeHeaders({ Accept: 'application/json, text/plain, */*' }, options.headers)
    const encoded = await encodeBody(body, headers)
    const rounded = roundTimeout(timeoutMs)
    if (rounded !== timeoutMs) console.warn(`Timeout of ${timeoutMs}ms rounded to ${rounded}ms`)
    const request: HttpRequest = {
      url: joinUrl(config.apiBase, url),
      method,
      headers: [...headers.values()],
      timeout: { secs: rounded / 1000, nanos: 0 },
    }
    if (encoded) request.body = encoded
    let reply: HttpReply
    try {
      reply = await httpFetch(request)
    } catch (error) {
      if (typeof error === 'string' && TIMEOUT_TEXTS.has(error)) {
        throw new TransportError(`timeout of ${rounded}ms exceeded`, { code: 'ECONNABORTED' })
      }
      throw error
    }
    const response = decodeReply(reply, options.responseType ?? 'json')
    if (response.status < 200 || response.status > 299) {
      throw new TransportError(`Request failed with status code ${response.status}`, { response })
    }
    return response
  }

  function unwrap(response: HttpResponse): Envelope {
    const envelope = response.data
    if (!isRecord(envelope)) throw 'error'
    if (envelope.code === 2) throw new CustomErr(SIGNATURE_REJECTED)
    return envelope as unknown as Envelope
  }

  function failed(error: unknown): never {
    const response = error && typeof error === 'object' ? (error as { response?: HttpResponse }).response : undefined
    console.debug('response error', error)
    console.debug('response error.response', response)
    const text = providerErrorText(response?.data)
    if (text !== undefined) throw text
    throw error
  }

  async function request<T>(method: string, url: string, body: RequestBody | undefined, options: RequestOptions): Promise<T> {
    const own = isOwnService(url)
    try {
      const stored = await settings.get<string>('token')
      const token = typeof stored === 'string' ? stored : ''
      const outgoing = own ? await signedBody(body, token) : body
      try {
        sessionCheck(token, !own || url === 'user/launch')
      } catch (error) {
        console.debug('session check failed to start', error)
      }
      const response = await send(url, method, outgoing, options)
      return (own ? unwrap(response) : response) as T
    } catch (error) {
      failed(error)
    }
  }

  return {
    isOwnService,
    /** Own service: resolves with the envelope; any other address: with the whole reply. */
    post: <T = unknown>(url: string, body?: RequestBody, options: RequestOptions = {}) =>
      request<T>('post', url, body, options),
    get: <T = unknown>(url: string, options: RequestOptions = {}) => request<T>('get', url, undefined, options),
  }
}

export type Client = ReturnType<typeof createClient>
