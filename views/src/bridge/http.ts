// The shell's HTTP client (`plugin:http|fetch`). The views never open connections
// themselves; every request goes out through this one call.
import { invoke, type JsonValue } from './index'

export type HttpBody =
  | { type: 'Json'; payload: JsonValue }
  | { type: 'Text'; payload: string }
  /** Base64 of the bytes to send. */
  | { type: 'Bytes'; payload: string }
  /** Sent urlencoded. */
  | { type: 'Form'; payload: Record<string, string> }

export interface HttpRequest {
  url: string
  method: string
  headers: [string, string][]
  body?: HttpBody
  timeout?: { secs: number; nanos: number }
}

export interface HttpReply {
  status: number
  statusText: string
  headers: [string, string][]
  /** Base64 of the response bytes. */
  body: string
}

export const httpFetch = (request: HttpRequest) =>
  invoke<HttpReply>('plugin:http|fetch', request as unknown as Record<string, unknown>)
