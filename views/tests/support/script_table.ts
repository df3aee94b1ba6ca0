// The script table of the native paragraph builder, computed from the language
// identifier the views use (franc-min's script expressions) and the languages the
// views let it answer. The native builder reads the same table from
// src/utils/paragraphs/script_table.json; the unit tests compare the two, so the
// native and the view-side identifiers cannot come apart.
import { data } from 'franc-min/data.js'
import { expressions } from 'franc-min/expressions.js'

/** A language a script can yield; `trigrams` is its model when statistics must choose. */
export interface ScriptLanguage {
  code: string
  trigrams?: string
}

export interface ScriptEntry {
  /** The expression's name in franc-min: a language code or a script name. */
  name: string
  /**
   * The languages the identifier may answer when this script wins, in franc-min's
   * order: one for a script of one language, none when no allowed language is written
   * in it (it yields "und"), and several, each with its trigram model, when trigram
   * statistics choose between them.
   */
  languages: ScriptLanguage[]
  /** Inclusive code point ranges the expression counts, ascending. */
  ranges: [number, number][]
}

export interface ScriptTable {
  note: string
  min_length: number
  max_length: number
  scripts: ScriptEntry[]
}

const NOTE =
  "Generated from the views' language identifier (franc-min) by views/tests/unit/paragraph_cases.test.ts; do not edit by hand."

function languagesOf(name: string, allowed: readonly string[]): ScriptLanguage[] {
  const models = data[name]
  if (!models) return allowed.includes(name) ? [{ code: name }] : []
  const candidates = Object.keys(models).filter((code) => allowed.includes(code))
  if (candidates.length === 1) return [{ code: candidates[0] }]
  return candidates.map((code) => ({ code, trigrams: models[code] }))
}

// Every Unicode scalar value once, in order, as one string, with the code point that
// starts at each UTF-16 position. Matching an expression over it once per script is
// about a hundred times faster than testing each code point on its own.
function everyCodePoint(): { text: string; pointAt: Int32Array } {
  const units = new Uint16Array(0x110000 * 2)
  const pointAt = new Int32Array(0x110000 * 2).fill(-1)
  let n = 0
  for (let cp = 0; cp < 0x110000; cp++) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue
    pointAt[n] = cp
    if (cp > 0xffff) {
      units[n++] = 0xd800 + ((cp - 0x10000) >> 10)
      units[n++] = 0xdc00 + ((cp - 0x10000) & 0x3ff)
    } else {
      units[n++] = cp
    }
  }
  return { text: new TextDecoder('utf-16le').decode(units.subarray(0, n)), pointAt }
}

export function buildScriptTable(allowed: readonly string[], minLength: number, maxLength: number): ScriptTable {
  const { text, pointAt } = everyCodePoint()
  const scripts = Object.entries(expressions).map(([name, expression]): ScriptEntry => {
    const ranges: [number, number][] = []
    for (const match of text.matchAll(new RegExp(expression.source, 'g'))) {
      const cp = pointAt[match.index]
      // The identifier counts matches; a table can only stand for an expression whose
      // every match is exactly one code point.
      if (cp < 0 || match[0].length !== (cp > 0xffff ? 2 : 1)) {
        throw new Error(`${name} matches something other than one code point at ${match.index}`)
      }
      const last = ranges.at(-1)
      if (last && last[1] === cp - 1) last[1] = cp
      else ranges.push([cp, cp])
    }
    return { name, languages: languagesOf(name, allowed), ranges }
  })
  return { note: NOTE, min_length: minLength, max_length: maxLength, scripts }
}

/** The expressions that match a lone surrogate, which the table cannot stand for. */
export function expressionsMatchingLoneSurrogates(): string[] {
  const names: string[] = []
  for (const [name, expression] of Object.entries(expressions)) {
    for (let unit = 0xd800; unit <= 0xdfff; unit++) {
      if (new RegExp(expression.source).test(String.fromCharCode(unit))) {
        names.push(name)
        break
      }
    }
  }
  return names
}
