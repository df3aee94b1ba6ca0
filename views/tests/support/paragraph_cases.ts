// The paragraph cases shared with the native paragraph builder's tests
// (tests/shared/paragraphs/cases.json): the same inputs must give the same output on
// both sides. Lines are written compactly there; this turns them into line records
// the way the native side does.
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { cornersOfBox } from '@/recognition/adapters/common'
import {
  buildParagraphs,
  paragraphTexts,
  type ComposedLine,
  type LineRecord,
  type ParagraphResult,
} from '@/recognition/paragraphs'

export const SHARED_CASES = resolve(import.meta.dirname, '../../../tests/shared/paragraphs/cases.json')

/**
 * A line as the cases write it: `box` is [left, top, width, height]; the corners are
 * those of the local text adapter unless `corners` gives them or is "none".
 */
export interface CaseLine {
  words: string
  box: [number, number, number, number]
  break?: boolean
  lang?: string
  corners?: 'none' | [number, number][]
}

export interface BuildCase {
  name: string
  lines: CaseLine[]
  expect: CaseOutput
}

/** What a case expects: the builder's fields, each line's own fields only, and the paragraphs. */
export type CaseOutput = Omit<ParagraphResult, 'wordsResult'> & {
  wordsResult: Pick<ComposedLine, 'words' | 'lang' | 'separator' | 'break' | 'breakReason'>[]
  paragraphs: string[]
}

export interface SharedCases {
  note: string
  identify: [string, string][]
  normalise: [string, string][]
  build: BuildCase[]
}

export const readSharedCases = (): SharedCases => JSON.parse(readFileSync(SHARED_CASES, 'utf8')) as SharedCases

export function lineRecord(line: CaseLine): LineRecord {
  const [left, top, width, height] = line.box
  const record: LineRecord = {
    location: { left, top, width, height },
    words: line.words,
    vertexes_location: [],
    breakReason: [],
  }
  if (line.corners === 'none') delete (record as Partial<LineRecord>).vertexes_location
  else if (Array.isArray(line.corners)) record.vertexes_location = line.corners.map(([x, y]) => ({ x, y }))
  else record.vertexes_location = cornersOfBox(left, top, width, height)
  if (line.break !== undefined) record.break = line.break
  if (line.lang !== undefined) record.lang = line.lang
  return record
}

/** What the builder gives for a case's lines, in the shape of its `expect`. */
export function caseOutput(lines: CaseLine[]): CaseOutput {
  const built = buildParagraphs(lines.map(lineRecord))
  return {
    wordsResult: built.wordsResult.map(({ words, lang, separator, break: ends, breakReason }) => ({
      words,
      lang,
      separator,
      break: ends,
      breakReason,
    })),
    textAll: built.textAll,
    sumWidth: built.sumWidth,
    sumWordsCount: built.sumWordsCount,
    maxLineWidth: built.maxLineWidth,
    maxLineWordsCount: built.maxLineWordsCount,
    avgWordWidth: built.avgWordWidth,
    sumLinesCount: built.sumLinesCount,
    paragraphCount: built.paragraphCount,
    paragraphs: paragraphTexts(built.wordsResult),
  }
}
