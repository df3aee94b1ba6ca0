// A table result's workbook as grids of cell texts, and each grid as CSV and as an
// HTML table. The workbook is the provider's XLSX; ExcelJS reads it.
import type { Cell, Workbook, Worksheet } from 'exceljs'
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
    sheets.push(readSheet(worksheet))
  })
  return sheets
}

/**
 * One sheet over its used range: the smallest rectangle holding every cell with a
 * value or a part of a merged area. Rows and columns before it are left out, as a
 * spreadsheet program's own CSV export does; merged areas are given relative to it.
 */
function readSheet(worksheet: Worksheet): Sheet {
  const used = usedRange(worksheet)
  if (!used) return { name: worksheet.name, rows: [], merges: [] }
  const rows: string[][] = []
  for (let r = used.top; r <= used.bottom; r++) {
    const row = worksheet.getRow(r)
    const texts: string[] = []
    for (let c = used.left; c <= used.right; c++) {
      const cell = row.getCell(c)
      // A merged area's text belongs to its top-left cell only, as in the file itself.
      texts.push(cell.isMerged && cell.master !== cell ? '' : cellText(cell))
    }
    rows.push(texts)
  }
  const merges = mergesOf(worksheet.model as { merges?: string[] })
    .map((merge) => ({ ...merge, row: merge.row - (used.top - 1), col: merge.col - (used.left - 1) }))
    .filter((merge) => merge.row >= 0 && merge.col >= 0)
  return { name: worksheet.name, rows, merges }
}

function usedRange(worksheet: Worksheet): { top: number; left: number; bottom: number; right: number } | null {
  let top = Infinity
  let left = Infinity
  let bottom = 0
  let right = 0
  worksheet.eachRow({ includeEmpty: false }, (row, number) => {
    row.eachCell({ includeEmpty: false }, (_cell, col) => {
      top = Math.min(top, number)
      bottom = Math.max(bottom, number)
      left = Math.min(left, col)
      right = Math.max(right, col)
    })
  })
  // Merged areas count even where none of their cells holds a value.
  for (const merge of mergesOf(worksheet.model as { merges?: string[] })) {
    top = Math.min(top, merge.row + 1)
    left = Math.min(left, merge.col + 1)
    bottom = Math.max(bottom, merge.row + merge.rows)
    right = Math.max(right, merge.col + merge.cols)
  }
  return bottom > 0 && right > 0 ? { top, left, bottom, right } : null
}

function pad(value: number): string {
  return String(value).padStart(2, '0')
}

/** A date as a spreadsheet shows a plain date, with the time only when it has one. */
function dateText(date: Date): string {
  const day = `${date.getUTCFullYear()}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}`
  const seconds = date.getUTCHours() * 3600 + date.getUTCMinutes() * 60 + date.getUTCSeconds()
  return seconds === 0 ? day : `${day} ${pad(date.getUTCHours())}:${pad(date.getUTCMinutes())}:${pad(date.getUTCSeconds())}`
}

function valueText(value: unknown): string {
  if (value === null || value === undefined) return ''
  if (value instanceof Date) return dateText(value)
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE'
  if (typeof value === 'object') {
    const record = value as { error?: string; richText?: { text?: string }[]; text?: unknown }
    if (typeof record.error === 'string') return record.error
    if (Array.isArray(record.richText)) return record.richText.map((run) => run?.text ?? '').join('')
    if ('text' in record) return valueText(record.text)
    return ''
  }
  return String(value)
}

/**
 * The text a cell shows: its value, or for a formula its stored result; a formula the
 * file holds no result for is shown as "=" and the formula. (ExcelJS's own text drops
 * a result of 0 or FALSE and shows nothing for a formula without a result.)
 */
function cellText(cell: Cell): string {
  const value = cell.value as unknown
  if (value && typeof value === 'object' && !(value instanceof Date)) {
    const formula = value as { formula?: string; sharedFormula?: string; result?: unknown }
    if (typeof formula.formula === 'string' || typeof formula.sharedFormula === 'string') {
      if (formula.result !== undefined && formula.result !== null) return valueText(formula.result)
      return `=${cell.formula ?? formula.formula ?? ''}`
    }
  }
  return valueText(value)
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

/**
 * One CSV field: quoted when it holds a comma, a quote or a line break, quotes doubled.
 * A field that is exactly ID is quoted too: a file starting with ID is taken for
 * another format by some spreadsheet programs.
 */
function csvField(text: string): string {
  if (text === 'ID') return '"ID"'
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text
}

/**
 * The sheet as CSV: fields joined by commas, rows by line feeds. With `terminated`
 * every row, the last one too, ends with a line feed (the table view's copy text).
 */
export function sheetCsv(sheet: Sheet, terminated = false): string {
  const lines = sheet.rows.map((row) => row.map(csvField).join(','))
  return terminated ? lines.map((line) => `${line}\n`).join('') : lines.join('\n')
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

/**
 * The table view's copy text: each sheet's CSV, every row ending with a line feed,
 * then one more line feed, so sheets are set apart by an empty line.
 */
export function workbookCsv(sheets: readonly Sheet[]): string {
  return sheets.map((sheet) => `${sheetCsv(sheet, true)}\n`).join('')
}
