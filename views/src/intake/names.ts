// Made-up picture names, for pictures that arrive without one (screenshots, pasted
// pictures, downloads whose address names no picture file).

const NAME_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz'

const two = (value: number) => String(value).padStart(2, '0')

/** Local date and time as 20261213_221500. */
export function nameStamp(now: Date): string {
  const date = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}`
  return `${date}_${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`
}

/** `count` characters from 0–9 and a–z, drawn from the system's random source. */
export function randomName(count = 8): string {
  const values = crypto.getRandomValues(new Uint32Array(count))
  let text = ''
  for (const value of values) text += NAME_ALPHABET[value % NAME_ALPHABET.length]
  return text
}

/** The subtype of a data URL's media type ("png" for data:image/png;…). */
export function extensionOf(dataUrl: string): string {
  const match = /^data:[^/;,]*\/([^;,]*)/i.exec(dataUrl)
  return match ? match[1] : ''
}

/**
 * prefix_20261213_221500_k3x9a0qz.png: the prefix ("img" when empty), the local date and
 * time, eight random characters and the subtype of the data URL's media type ("png"
 * without a data URL).
 */
export function madeUpName(prefix = '', dataUrl?: string, now: Date = new Date()): string {
  const extension = dataUrl === undefined ? 'png' : extensionOf(dataUrl)
  return `${prefix || 'img'}_${nameStamp(now)}_${randomName()}.${extension}`
}
