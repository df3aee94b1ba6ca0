// The local server's port field: whole numbers from 80 to 65535.
export const PORT_MIN = 80
export const PORT_MAX = 65535
export const DEFAULT_PORT = 8888

/**
 * The port a typed text stands for: a whole number brought to the nearer bound when
 * outside 80 to 65535, or null when the text is not a whole number (the field then
 * goes back to the default).
 */
export function clampPort(text: string | number): number | null {
  const trimmed = String(text).trim()
  if (!/^[+-]?\d+$/.test(trimmed)) return null
  const value = Number(trimmed)
  if (!Number.isSafeInteger(value)) return value > 0 ? PORT_MAX : PORT_MIN
  return Math.min(PORT_MAX, Math.max(PORT_MIN, value))
}
