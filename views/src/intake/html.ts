// Pictures pasted as HTML: every screen takes the `src` of the first `img` element, by
// one rule, so that a paste gives the same picture wherever it lands.
import { decodeEntities } from './address'

// The first `img` start tag: "<img" followed by white space, "/" or ">".
const IMG_TAG = /<img(?=[\s/>])/i

// One attribute inside a start tag, read where the last one ended: separators, a name,
// and an optional value in double quotes, single quotes or none. A name never holds
// quotes, "<", ">", "/" or "=", so "data-src" is one name and never read as "src".
const ATTRIBUTE = /[\s/]*([^\s"'<>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]*)))?/y

/**
 * The `src` of the first `img` element of pasted HTML, taken from the raw attribute
 * text (so entity decoding follows our own rule, not a parser's), entity-decoded and
 * trimmed; empty when there is no `img` element or it has no `src`.
 */
export function firstImageSource(html: string): string {
  const tag = IMG_TAG.exec(html)
  if (!tag) return ''
  ATTRIBUTE.lastIndex = tag.index + tag[0].length
  for (let match = ATTRIBUTE.exec(html); match; match = ATTRIBUTE.exec(html)) {
    if (match[1].toLowerCase() === 'src') return decodeEntities((match[2] ?? match[3] ?? match[4] ?? '').trim())
  }
  return ''
}
