// The paragraph cases shared with the native paragraph builder, which the local
// recognition server and the command line use: the view-side builder must give exactly
// the outputs the cases hold, and the native builder's script table must be the one
// the view-side language identifier implies. Together with the native tests over the
// same file, this keeps one set of paragraph rules on both sides.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { IDENTIFIED_LANGUAGES, identifyLanguage, normaliseWords } from '@/recognition/paragraphs'
import { caseOutput, readSharedCases } from '../support/paragraph_cases'
import { buildScriptTable, expressionsMatchingLoneSurrogates } from '../support/script_table'

const cases = readSharedCases()
const NATIVE_TABLE = resolve(import.meta.dirname, '../../../src/utils/paragraphs/script_table.json')
// The identifier's own limits (franc-min): shorter texts are undetermined, and only the
// beginning of a longer one is looked at.
const MIN_LENGTH = 10
const MAX_LENGTH = 2048

describe('shared paragraph cases', () => {
  it.each(cases.identify)('identifies %j as %s', (text, code) => {
    expect(identifyLanguage(text)).toBe(code)
  })

  it.each(cases.normalise)('normalises %j to %j', (words, normalised) => {
    expect(normaliseWords(words)).toBe(normalised)
  })

  it.each(cases.build.map((c) => [c.name, c] as const))('%s', (_, shared) => {
    expect(caseOutput(shared.lines)).toEqual(shared.expect)
  })
})

describe('the native script table', () => {
  it('is the table the view-side identifier implies', { timeout: 60000 }, () => {
    const expected = buildScriptTable(IDENTIFIED_LANGUAGES, MIN_LENGTH, MAX_LENGTH)
    const committed = JSON.parse(readFileSync(NATIVE_TABLE, 'utf8'))
    if (JSON.stringify(committed) !== JSON.stringify(expected)) {
      const fresh = join(mkdtempSync(join(tmpdir(), 'script-table-')), 'script_table.json')
      writeFileSync(fresh, `${JSON.stringify(expected)}\n`)
      expect.fail(`the native script table is out of date: copy ${fresh} over ${NATIVE_TABLE} and rebuild`)
    }
  })

  it('never needs a lone surrogate, which the native table cannot count', () => {
    expect(expressionsMatchingLoneSurrogates()).toEqual([])
  })
})
