// Web addresses pasted as text or found in pasted HTML: the test that tells an address
// from other text, the decoding of `src` values, and the name a downloaded picture gets.
import { madeUpName } from './names'

// "http" or "https" in any case, "://", one character that cannot start a host name
// (no white space, "$", ".", "?" or "#"), one more character other than a line break,
// then any run of characters that are not white space; the whole text must match.
const WEB_ADDRESS = /^https?:\/\/[^\s$.?#].[^\s]*$/i

/** True when the whole text is a web address. */
export function isWebAddress(text: string): boolean {
  return WEB_ADDRESS.test(text)
}

const ENTITIES: Readonly<Record<string, string>> = {
  '&amp;': '&',
  '&lt;': '<',
  '&le;': '≤',
  '&gt;': '>',
  '&ge;': '≥',
  '&quot;': '"',
  '&#039;': "'",
}
// Named and numeric character references; each is looked at once, so "&amp;lt;"
// becomes "&lt;" and never "<".
const ENTITY = /&(?:#[0-9]+|#x[0-9a-f]+|[a-z][a-z0-9]*);/gi

/** Decodes a `src` value taken from pasted HTML: the usual entities, any other one removed. */
export function decodeEntities(text: string): string {
  return text.replace(ENTITY, (entity) => ENTITIES[entity] ?? '')
}

const NAMED_EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'gif', 'bmp', 'svg'])
const MAX_KEPT_NAME = 100

/**
 * The name of a picture downloaded from `address` whose reply had `mediaType`: the
 * address's last segment when it is a short name with a picture extension in lower
 * case; otherwise a made-up name prefixed with the host part of the address.
 */
export function downloadName(address: string, mediaType: string, now?: Date): string {
  const segment = (address.split('/').pop() ?? '').replace(/[#?].*$/s, '')
  const dot = segment.lastIndexOf('.')
  const extension = dot >= 0 ? segment.slice(dot + 1) : ''
  if (dot >= 0 && NAMED_EXTENSIONS.has(extension) && segment.length <= MAX_KEPT_NAME) return segment
  const prefix = address
    .replace('http://', '')
    .replace('https://', '')
    .replace('ftp://', '')
    .replace(/[:@.]/g, '_')
    .replace(/[/?#].*$/s, '')
  return madeUpName(prefix, `data:${mediaType};base64,`, now)
}
