// The formula viewer's two texts over the pictures it shows: the typeset display
// (one paragraph per recognised line, a line KaTeX rejects shown as plain text) and the
// copy text (TeX with "$" around each formula, one line per recognised line).
import katex from 'katex'
import type { ImageRecord } from '@/components/imageList'
import { latexCopyText, latexPreview, type LatexResult, type MathRenderer } from '@/screens/quick/results'

/** Typesets one line as inline math; throws for an expression KaTeX cannot typeset. */
export const renderInlineMath: MathRenderer = (tex) => katex.renderToString(tex, { displayMode: false, throwOnError: true })

function resultOf(record: Pick<ImageRecord, 'isSuccess' | 'result'>): LatexResult | null {
  return record.isSuccess && record.result && typeof record.result === 'object' ? (record.result as LatexResult) : null
}

/** The display of the pictures one after the other; a picture not successful adds nothing. */
export function formulaDisplayHtml(records: readonly Pick<ImageRecord, 'isSuccess' | 'result'>[], render = renderInlineMath): string {
  return records.map((record) => latexPreview(resultOf(record), render)).join('')
}

/** The copy text of the pictures one after the other, with no separator between pictures. */
export function formulaCopyText(records: readonly Pick<ImageRecord, 'isSuccess' | 'result'>[]): string {
  return records.map((record) => latexCopyText(resultOf(record))).join('')
}
