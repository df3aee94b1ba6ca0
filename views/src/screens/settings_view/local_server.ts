// The local server rows: which address is the default, when a stored address is the
// old default to replace, which addresses need the access token, and where the API
// document is.
import type { LocalServerStatus } from '@/bridge/commands'

/** This computer only; any other address also needs the access token. */
export const DEFAULT_ADDRESS = '127.0.0.1'
/** The default of earlier versions, which meant every network the computer is on. */
export const OLD_DEFAULT_ADDRESS = '0.0.0.0'

/**
 * The address to store in place of the stored one, or null to keep it. Earlier versions
 * saved "0.0.0.0" as the default, and no version before served anything, so that value
 * is the old default left untouched as long as the server switch has never been used
 * (`should_serve_local` is still unset): it becomes the new default. Once the switch has
 * been used, "0.0.0.0" is the user's choice and is kept (it then needs the token).
 */
export function replacedAddress(storedAddress: unknown, storedServeLocal: unknown): string | null {
  const unset = storedServeLocal === null || storedServeLocal === undefined
  return unset && storedAddress === OLD_DEFAULT_ADDRESS ? DEFAULT_ADDRESS : null
}

/**
 * True for the usual spellings of addresses only this computer can reach: 127.0.0.0/8,
 * ::1 and 127.x.x.x mapped into IPv6; an empty field is the default address. It only decides whether the settings show the
 * token; the native side decides whether the server asks for it.
 */
export function isLoopbackAddress(text: string): boolean {
  const address = text.trim().toLowerCase() || DEFAULT_ADDRESS
  return /^(::ffff:)?127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(address) || address === '::1'
}

/** The address to open from this computer for a server on `address` and `port`. */
export function localServerUrl(address: string, port: number): string {
  let host = address.trim() || DEFAULT_ADDRESS
  if (host === '0.0.0.0') host = '127.0.0.1'
  else if (host === '::') host = '::1'
  return `http://${host.includes(':') ? `[${host}]` : host}:${port}`
}

/**
 * The API document's address: the deployment's pattern with "{server}" standing for the
 * server's own address (the running server's, else the one the fields name). A pattern
 * without it is a fixed page and is opened as it is.
 */
export function apiDocUrl(pattern: string, status: LocalServerStatus | null, address: string, port: number): string {
  if (!pattern.includes('{server}')) return pattern
  const server = status?.state === 'running' && status.url ? status.url : localServerUrl(address, port)
  return pattern.replace('{server}', server)
}
