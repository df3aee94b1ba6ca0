// The right-hand pane's content: each result kind as preview HTML, and the plain text
// that the copy button, the automatic copy and the exports put out. Pure functions; the
// workbook and the math renderer are handed in, loaded by the caller on first use.
import { decodeEntities } from '@/intake'
import { buildParagraphs, type LineRecord } from '@/recognition/paragraphs'
import type { BarcodeRecord, QrcodeRecord } from './codes/decode'
import { escapeHtml } from './html'
import type { Sheet } from './table'
import { sheetCsv, sheetHtml } from './table'

export type ImgClass = 'text' | 'table' | 'latex' | 'qrcode' | 'barcode'

/** The table result record: an XLSX workbook in Base64, as the provider sent it. */
export interface TableResult {
  base64: string
}

/** The formula result record: the provider's `data`, whose `region` list is read. */
export interface LatexResult {
  region?: { type?: string; recog?: { content?: string } }[]
}

export interface ResultSlots {
  textResult: LineRecord[] | null
  tableResult: TableResult | null
  latexResult: LatexResult | null
  qrcodeResult: QrcodeRecord | null
  barcodeResult: BarcodeRecord | null
}

export { escapeHtml }

export const emptySlots = (): ResultSlots => ({
  textResult: null,
  tableResult: null,
  latexResult: null,
  qrcodeResult: null,
  barcodeResult: null,
})

/**
 * The text result as editor paragraphs. Without composition every line is its own
 * paragraph; with it, the paragraph builder decides where paragraphs end and what joins
 * the lines inside one (nothing for Chinese and Japanese, a space otherwise).
 */
export function textPreview(lines: readonly LineRecord[] | null, compose: boolean): string {
  let html = '<p>'
  if (lines) {
    const shown = compose ? buildParagraphs(lines).wordsResult : lines
    for (const line of shown) {
      html += escapeHtml(line.words ?? '')
      const separator = (line as { separator?: string }).separator ?? ''
      html += line.break === undefined || line.break === null || line.break === true ? '</p><p>' : separator
    }
  }
  return `${html}</p>`
}

/**
 * The plain text of the editor's HTML: paragraph starts dropped, paragraph ends and
 * line breaks turned into line feeds, then the usual entities decoded and any other
 * entity removed. The editor writes an empty paragraph as one holding a line break;
 * it counts as the empty paragraph it stands for.
 */
export function textCopyText(previewHtml: string): string {
  const plain = previewHtml
    .replace(/<p><br\s*\/?><\/p>/gi, '<p></p>')
    .replace(/<p(\s[^>]*)?>/gi, '')
    .replace(/<\/p>/gi, '<br>')
    .replace(/<br\s*\/?>/gi, '\n')
  return decodeEntities(plain)
}

const LATEX_MARKERS = /ifly-latex-(?:begin|end)/g

/** Each text region of a formula result, with its markers replaced and its white space runs made single. */
function latexRegions(result: LatexResult | null, marker: string): string[] {
  const regions = Array.isArray(result?.region) ? result.region : []
  return regions
    .filter((region) => region?.type === 'text')
    .map((region) => String(region.recog?.content ?? '').replace(LATEX_MARKERS, marker).replace(/\s+/g, ' '))
}

/** One line a text region, its formulas between "$" signs. */
export function latexCopyText(result: LatexResult | null): string {
  return latexRegions(result, '$')
    .map((text) => `${text}\n`)
    .join('')
}

export type MathRenderer = (tex: string) => string

/** Each text region rendered as inline math in a paragraph; a region the renderer rejects shows as plain text. */
export function latexPreview(result: LatexResult | null, render: MathRenderer): string {
  return latexRegions(result, '')
    .map((text) => {
      let html: string
      try {
        html = render(text)
      } catch {
        html = escapeHtml(text)
      }
      return `<p>${html}</p>`
    })
    .join('')
}

/** Every sheet as CSV followed by a line feed, in workbook order. */
export function tableCopyText(sheets: readonly Sheet[]): string {
  return sheets.map((sheet) => `${sheetCsv(sheet)}\n`).join('')
}

/** Every sheet as an HTML table followed by an empty paragraph. */
export function tablePreview(sheets: readonly Sheet[]): string {
  return sheets.map((sheet) => `${sheetHtml(sheet)}<p></p>`).join('')
}

export const qrcodeCopyText = (result: QrcodeRecord | null): string => result?.data ?? ''
export const barcodeCopyText = (result: BarcodeRecord | null): string => result?.codeResult?.code ?? ''

export const codePreview = (text: string): string => (text ? `<p>${escapeHtml(text)}</p>` : '')
