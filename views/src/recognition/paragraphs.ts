// The paragraph builder. Providers return text line by line; from the lines' geometry
// and text alone this decides which lines end a paragraph, which separator joins the
// lines inside a paragraph (none for Chinese and Japanese, a space otherwise) and
// normalises the punctuation of Chinese and Japanese lines.
//
// A pure function: it works on a deep copy, reads no clock and no DOM, and gives the
// same output for the same input. Lengths are UTF-16 code units, as JavaScript counts.
import { franc } from 'franc-min'
import type { LineLocation, LineRecord as RecognisedLine, Point } from './types'

export type { Point, LineLocation } from './types'

/** One recognised line as the engine adapters produce it; the builder also takes
 * lines whose `breakReason` is not filled yet. */
export type LineRecord = Omit<RecognisedLine, 'breakReason'> & { breakReason?: string[] }

/** A line after the builder ran: every per-line field filled. */
export interface ComposedLine extends LineRecord {
  lang: string
  separator: string
  break: boolean
  breakReason: string[]
}

export interface ParagraphResult {
  wordsResult: ComposedLine[]
  textAll: string
  sumWidth: number
  sumWordsCount: number
  maxLineWidth: number
  maxLineWordsCount: number
  /** Mean width of one character; 0 when there are no characters. */
  avgWordWidth: number
  sumLinesCount: number
  paragraphCount: number
}

export const BREAK_REASONS = {
  fewSymbols: 'rect: hasFewSymbol',
  shortLines: 'rect: lineWordsFewCount',
  numberedList: 'rect: startWithNumAll',
  regionBreak: 'rect: regionBreak',
  nextStartsWithBullet: 'nextRect: startWithNum',
  firstLineHeading: 'rect: firstLineBreak',
  endShort: 'rect: endDist',
  nextEndDistance: 'nextRect: endDist',
  nextIndented: 'nextRect: startDist',
  nextNextStartDistance: 'nextNextRect: startDist',
} as const

interface LanguageRule {
  separator: string
  distanceFactor: number
  normalise: boolean
  fewSymbolThreshold: number
}

const CJK_RULE: LanguageRule = { separator: '', distanceFactor: 2, normalise: true, fewSymbolThreshold: 0.03 }
const OTHER_RULE: LanguageRule = { separator: ' ', distanceFactor: 6, normalise: false, fewSymbolThreshold: 0 }
const LANGUAGE_RULES: Readonly<Record<string, LanguageRule>> = {
  cmn: CJK_RULE,
  jpn: CJK_RULE,
  kor: { separator: ' ', distanceFactor: 2, normalise: false, fewSymbolThreshold: 0 },
}

export const ruleOf = (code: string): LanguageRule => LANGUAGE_RULES[code] ?? OTHER_RULE

// The languages the identifier may answer. Scripts with one language give their code
// directly; of the scripts that trigram statistics split into languages, only one
// language each is kept, because those codes all count as "other" here and comparing a
// line with the dozens of Latin trigram models was most of the builder's time. The
// native paragraph builder's script table is derived from this list and is checked
// against it by the unit tests.
export const IDENTIFIED_LANGUAGES = [
  'cmn', 'jpn', 'kor', 'ben', 'jav', 'tel', 'tam', 'guj', 'kan', 'mal', 'mya', 'pan', 'amh', 'tha', 'sin', 'ell',
  'eng', 'rus', 'arb', 'hin',
]

/**
 * ISO 639-3 code of a text: "cmn", "jpn" or "kor" by script; "und" below 10 characters
 * or without any letters; otherwise the code of another language.
 */
export function identifyLanguage(text: string): string {
  const known = identified.get(text)
  if (known !== undefined) return known
  const code = franc(text, { only: IDENTIFIED_LANGUAGES })
  if (identified.size >= IDENTIFIED_KEPT) identified.delete(identified.keys().next().value as string)
  identified.set(text, code)
  return code
}

// Views rebuild the same result on every display, so the codes of recent line texts are
// kept (oldest dropped first). The identifier answers the same for the same text, so
// this changes no result.
const IDENTIFIED_KEPT = 4096
const identified = new Map<string, string>()

const PROVIDER_LANGUAGES: Readonly<Record<string, string>> = { zh: 'cmn', ja: 'jpn', ko: 'kor' }

/**
 * Maps a provider's language code. Providers write regional variants too ("zh-CHS",
 * "zh-CHT", "ja-JP"); they are taken by their primary subtag so that a Chinese line
 * tagged "zh-CHS" is treated as Chinese rather than as English.
 */
export function mapProviderLanguage(code: string): string {
  const primary = code.split(/[-_]/, 1)[0].toLowerCase()
  return PROVIDER_LANGUAGES[primary] ?? 'en'
}

const FULL_WIDTH: Readonly<Record<string, string>> = {
  ',': '，',
  ';': '；',
  ':': '：',
  '?': '？',
  '!': '！',
  '…': '……',
  '-': '—',
  '~': '～',
  '(': '（',
  ')': '）',
}
const HALF_WIDTH_PUNCTUATION = /[,;:?!…\-~()]/g
// A pair of double quotes, straight or curly, around text holding no double quote.
const QUOTED = /["“]([^"“”]+?)["”]/g

/** Full-width punctuation and curly quotes for a Chinese or Japanese line. */
export function normaliseWords(words: string): string {
  return words.replace(HALF_WIDTH_PUNCTUATION, (mark) => FULL_WIDTH[mark]).replace(QUOTED, '“$1”')
}

const PUNCTUATION_RUNS = /[,.;:?!…\-~()，。、；：？！—～（）]+/g
const NUMBERING_NOISE = /[\s(\[（]/g
const NUMBERING_MARK = /^[0-9*·ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩ]/
const BULLET_MARK = /^[*·ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩ]/

const startsWithNumbering = (words: string) => NUMBERING_MARK.test(words.replace(NUMBERING_NOISE, ''))
const startsWithBullet = (words: string) => BULLET_MARK.test(words.replace(NUMBERING_NOISE, ''))

const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y)

/** The line's four corners; a line without them gets the corners of its location box. */
function corners(line: LineRecord): [Point, Point, Point, Point] {
  const given = line.vertexes_location
  if (Array.isArray(given) && given.length >= 4) return [given[0], given[1], given[2], given[3]]
  const { left = 0, top = 0, width = 0, height = 0 } = line.location ?? ({} as LineLocation)
  return [
    { x: left, y: top },
    { x: left + width, y: top },
    { x: left + width, y: top + height },
    { x: left, y: top + height },
  ]
}

function copyLine(line: LineRecord): ComposedLine {
  const copy = JSON.parse(JSON.stringify(line)) as ComposedLine
  copy.words = typeof copy.words === 'string' ? copy.words : String(copy.words ?? '')
  copy.breakReason = Array.isArray(copy.breakReason) ? copy.breakReason : []
  return copy
}

function markBreak(line: ComposedLine, reason: string): void {
  line.break = true
  line.breakReason.push(reason)
}

/** Builds paragraphs over a text result; the input is never changed. */
export function buildParagraphs(lines: readonly LineRecord[]): ParagraphResult {
  const wordsResult = lines.map(copyLine)
  // `break` as the adapter left it, before pass 1 fills the field for the output type.
  const undecided = wordsResult.map((line) => line.break !== true && line.break !== false)

  let textAll = ''
  let sumWidth = 0
  let sumWordsCount = 0
  let maxLineWidth = 0
  let maxLineWordsCount = 0
  for (const line of wordsResult) {
    line.lang = typeof line.lang === 'string' && line.lang !== '' ? mapProviderLanguage(line.lang) : identifyLanguage(line.words)
    const rule = ruleOf(line.lang)
    line.separator = rule.separator
    if (rule.normalise) line.words = normaliseWords(line.words)
    const width = Number(line.location?.width) || 0
    textAll += line.words
    sumWidth += width
    sumWordsCount += line.words.length
    maxLineWidth = Math.max(maxLineWidth, width)
    maxLineWordsCount = Math.max(maxLineWordsCount, line.words.length)
  }
  const avgWordWidth = sumWordsCount === 0 ? 0 : sumWidth / sumWordsCount

  decideBreaks(wordsResult, undecided, textAll, maxLineWordsCount, avgWordWidth)

  return {
    wordsResult,
    textAll,
    sumWidth,
    sumWordsCount,
    maxLineWidth,
    maxLineWordsCount,
    avgWordWidth,
    sumLinesCount: wordsResult.length,
    paragraphCount: wordsResult.filter((line) => line.break).length,
  }
}

function decideBreaks(
  lines: ComposedLine[],
  undecided: boolean[],
  textAll: string,
  maxLineWordsCount: number,
  avgWordWidth: number,
): void {
  const everyLine = (reason: string) => lines.forEach((line) => markBreak(line, reason))
  const settle = () => lines.forEach((line) => (line.break = line.break === true))

  if (!undecided.some(Boolean)) return settle()

  if (textAll !== '') {
    const runs = textAll.match(PUNCTUATION_RUNS)?.length ?? 0
    const threshold = ruleOf(identifyLanguage(textAll.slice(0, 100))).fewSymbolThreshold
    if (runs / textAll.length <= threshold) return everyLine(BREAK_REASONS.fewSymbols)
  }

  if (maxLineWordsCount <= 12) return everyLine(BREAK_REASONS.shortLines)

  const numbered = lines.filter((line) => startsWithNumbering(line.words)).length
  if (numbered / lines.length > 0.7) return everyLine(BREAK_REASONS.numberedList)

  lines.forEach((line, k) => {
    const previous = k > 0 ? lines[k - 1] : undefined
    const beforePrevious = k > 1 ? lines[k - 2] : undefined
    const previousEnded = !previous || previous.break === true

    if (line.break === true) line.breakReason.push(BREAK_REASONS.regionBreak)
    if (previous && startsWithBullet(line.words)) markBreak(previous, BREAK_REASONS.nextStartsWithBullet)
    if (k === 0 && maxLineWordsCount > 0 && line.words.length / maxLineWordsCount < 0.6) {
      markBreak(line, BREAK_REASONS.firstLineHeading)
    }
    const threshold = ruleOf(line.lang).distanceFactor * avgWordWidth

    if (previous && !previousEnded) {
      const [topLeft, topRight] = corners(line)
      const [, , previousBottomRight, previousBottomLeft] = corners(previous)
      if (distance(topRight, previousBottomRight) >= threshold) {
        if (topRight.x - previousBottomRight.x < 0) markBreak(line, BREAK_REASONS.endShort)
        else markBreak(previous, BREAK_REASONS.nextEndDistance)
      }
      if (distance(topLeft, previousBottomLeft) >= threshold) {
        if (topLeft.x - previousBottomLeft.x > 0) markBreak(previous, BREAK_REASONS.nextIndented)
        else if (beforePrevious) markBreak(beforePrevious, BREAK_REASONS.nextNextStartDistance)
      }
    }
    if (line.break !== true) line.break = false
  })
}

/**
 * The plain paragraphs of composed lines: each line's words, followed by its separator
 * inside a paragraph; a line whose `break` is true or absent closes its paragraph and
 * opens the next. An empty result is one empty paragraph, and a text whose last line
 * ends a paragraph is followed by one empty paragraph.
 */
export function paragraphTexts(lines: readonly { words: string; break?: boolean; separator?: string }[]): string[] {
  const paragraphs: string[] = []
  let current = ''
  for (const line of lines) {
    current += line.words
    if (line.break === false) current += line.separator ?? ''
    else {
      paragraphs.push(current)
      current = ''
    }
  }
  paragraphs.push(current)
  return paragraphs
}
