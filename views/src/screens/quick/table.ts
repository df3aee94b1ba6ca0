// A table result's workbook as grids of cell texts, and each grid as CSV and as an
// HTML table. The workbook is the provider's XLSX; ExcelJS reads it.
import type { Workbook } from 'exceljs'
import { base64ToBytes } from '@/transport/codec'
import { escapeHtml } from './html'

/** A merged area by its top-left cell and its size, zero-based. */
export interface Merge {
  row: number
  col: number
  rows: number
  cols: number
}

/** One sheet: its name, cell texts row by row (all rows the same length) and its merged areas. */
export interface Sheet {
  name: string
  rows: string[][]
  merges: Merge[]
}

type ExcelModule = { Workbook: new () => Workbook }

/** Reads every sheet of an XLSX workbook given in Base64, in workbook order. */
export async function readSheets(excel: ExcelModule, base64: string): Promise<Sheet[]> {
  if (!base64) return []
  const workbook = new excel.Workbook()
  const bytes = base64ToBytes(base64)
  await workbook.xlsx.load(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer)
  const sheets: Sheet[] = []
  workbook.eachSheet((worksheet) => {
    const rowCount = worksheet.rowCount
    const colCount = worksheet.columnCount
    const rows: string[][] = []
    for (let r = 1; r <= rowCount; r++) {
      const row = worksheet.getRow(r)
      const texts: string[] = []
      for (let c = 1; c <= colCount; c++) {
        const cell = row.getCell(c)
        // A merged area's text belongs to its top-left cell only, as in the file itself.
        texts.push(cell.isMerged && cell.master !== cell ? '' : cell.text ?? '')
      }
      rows.push(texts)
    }
    sheets.push({ name: worksheet.name, rows, merges: mergesOf(worksheet.model as { merges?: string[] }) })
  })
  return sheets
}

function columnIndex(letters: string): number {
  let index = 0
  for (const letter of letters.toUpperCase()) index = index * 26 + (letter.charCodeAt(0) - 64)
  return index - 1
}

function cellRef(ref: string): { row: number; col: number } | null {
  const match = /^([A-Z]+)(\d+)$/i.exec(ref)
  return match ? { row: Number(match[2]) - 1, col: columnIndex(match[1]) } : null
}

function mergesOf(model: { merges?: string[] }): Merge[] {
  const merges: Merge[] = []
  for (const range of model.merges ?? []) {
    const [from, to] = range.split(':').map(cellRef)
    if (!from || !to) continue
    merges.push({ row: from.row, col: from.col, rows: to.row - from.row + 1, cols: to.col - from.col + 1 })
  }
  return merges
}

/** One CSV field: quoted when it holds a comma, a quote or a line break, quotes doubled. */
function csvField(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text
}

/** The sheet as CSV: fields joined by commas, rows by line feeds. */
export function sheetCsv(sheet: Sheet): string {
  return sheet.rows.map((row) => row.map(csvField).join(',')).join('\n')
}

/** The sheet as an HTML table, merged areas as spanning cells. */
export function sheetHtml(sheet: Sheet): string {
  const covered = new Set<string>()
  const spans = new Map<string, Merge>()
  for (const merge of sheet.merges) {
    spans.set(`${merge.row}:${merge.col}`, merge)
    for (let r = merge.row; r < merge.row + merge.rows; r++)
      for (let c = merge.col; c < merge.col + merge.cols; c++) if (r !== merge.row || c !== merge.col) covered.add(`${r}:${c}`)
  }
  let html = '<table>'
  sheet.rows.forEach((row, r) => {
    html += '<tr>'
    row.forEach((text, c) => {
      if (covered.has(`${r}:${c}`)) return
      const merge = spans.get(`${r}:${c}`)
      const attributes =
        (merge && merge.rows > 1 ? ` rowspan="${merge.rows}"` : '') + (merge && merge.cols > 1 ? ` colspan="${merge.cols}"` : '')
      html += `<td${attributes}>${escapeHtml(text)}</td>`
    })
    html += '</tr>'
  })
  return `${html}</table>`
}
