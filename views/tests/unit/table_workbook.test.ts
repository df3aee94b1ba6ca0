// The table view's workbook reading: grids with merged spans and the CSV copy text,
// over workbooks written with ExcelJS at test time.
import { describe, expect, it } from 'vitest'
import ExcelJS from 'exceljs'
import { readSheets, sheetHtml, workbookCsv } from '@/screens/quick/table'

type Build = (book: ExcelJS.Workbook) => void

async function base64Of(build: Build): Promise<string> {
  const book = new ExcelJS.Workbook()
  build(book)
  const buffer = await book.xlsx.writeBuffer()
  return Buffer.from(buffer as ArrayBuffer).toString('base64')
}

const cases: { name: string; build: Build; csv: string }[] = [
  {
    name: 'two sheets, each followed by an empty line',
    build: (book) => {
      book.addWorksheet('A').addRows([['a', 'b'], ['c', 'd']])
      book.addWorksheet('B').addRows([['e']])
    },
    csv: 'a,b\nc,d\n\ne\n\n',
  },
  {
    name: 'comma, quote, line feed and a cell that is exactly ID quoted; IDs quoted only whole',
    build: (book) => {
      book.addWorksheet('S').addRows([['ID', 'Name'], ['1, 2', 'say "hi"'], ['two\nlines', 'IDX']])
    },
    csv: '"ID",Name\n"1, 2","say ""hi"""\n"two\nlines",IDX\n\n',
  },
  {
    name: 'a formula without a value as "=" and the formula; a stored result as its value',
    build: (book) => {
      const sheet = book.addWorksheet('S')
      sheet.getCell('A1').value = 2
      sheet.getCell('B1').value = { formula: 'A1*3' } as ExcelJS.CellFormulaValue
      sheet.getCell('C1').value = { formula: 'A1*2', result: 4 } as ExcelJS.CellFormulaValue
    },
    csv: '2,=A1*3,4\n\n',
  },
  {
    name: 'an empty row inside the range gives a line of commas',
    build: (book) => {
      const sheet = book.addWorksheet('S')
      sheet.getCell('A1').value = 'x'
      sheet.getCell('C3').value = 'y'
    },
    csv: 'x,,\n,,\n,,y\n\n',
  },
  {
    name: 'a merged area carries its text in its top-left cell only',
    build: (book) => {
      const sheet = book.addWorksheet('S')
      sheet.addRows([['Head', '', ''], ['a', 'b', 'c']])
      sheet.mergeCells('A1:C1')
    },
    csv: 'Head,,\na,b,c\n\n',
  },
  {
    name: 'the used range starts at the first cell in use',
    build: (book) => {
      const sheet = book.addWorksheet('S')
      sheet.getCell('B2').value = 'p'
      sheet.getCell('C3').value = 'q'
    },
    csv: 'p,\n,q\n\n',
  },
  {
    name: 'a sheet with only merged cells keeps its area, an empty sheet gives no lines',
    build: (book) => {
      book.addWorksheet('M').mergeCells('A1:B2')
      book.addWorksheet('E')
    },
    csv: ',\n,\n\n\n',
  },
  {
    name: 'dates, booleans and rich text as a spreadsheet shows them',
    build: (book) => {
      const sheet = book.addWorksheet('S')
      sheet.getCell('A1').value = new Date(Date.UTC(2024, 2, 5))
      sheet.getCell('B1').value = true
      sheet.getCell('C1').value = { richText: [{ text: 'bo' }, { text: 'ld' }] }
    },
    csv: '2024-03-05,TRUE,bold\n\n',
  },
]

describe('table copy text over workbooks', () => {
  it.each(cases)('$name', async ({ build, csv }) => {
    const sheets = await readSheets(ExcelJS, await base64Of(build))
    expect(workbookCsv(sheets)).toBe(csv)
  })

  it('an empty result gives no sheets and no text; bytes that are not a workbook are refused', async () => {
    expect(workbookCsv(await readSheets(ExcelJS, ''))).toBe('')
    await expect(readSheets(ExcelJS, Buffer.from('not a zip file').toString('base64'))).rejects.toThrow()
  })
})

describe('table grid', () => {
  it('merged areas span their rows and columns, relative to the used range, sheets in workbook order', async () => {
    const sheets = await readSheets(
      ExcelJS,
      await base64Of((book) => {
        const first = book.addWorksheet('First')
        first.getCell('B2').value = 'Top'
        first.getCell('B4').value = 'Side'
        first.getCell('C4').value = 'v'
        first.getCell('D5').value = 'w'
        first.mergeCells('B2:D3')
        first.mergeCells('B4:B5')
        book.addWorksheet('Second').addRow(['<b>'])
      }),
    )
    expect(sheets.map((sheet) => sheet.name)).toEqual(['First', 'Second'])
    expect(sheets[0].merges).toEqual([
      { row: 0, col: 0, rows: 2, cols: 3 },
      { row: 2, col: 0, rows: 2, cols: 1 },
    ])
    expect(sheetHtml(sheets[0])).toBe(
      '<table><tr><td rowspan="2" colspan="3">Top</td></tr><tr></tr>' +
        '<tr><td rowspan="2">Side</td><td>v</td><td></td></tr><tr><td></td><td>w</td></tr></table>',
    )
    expect(sheetHtml(sheets[1])).toBe('<table><tr><td>&lt;b&gt;</td></tr></table>')
  })

  it('reads a workbook of 10 000 cells whole', async () => {
    const sheets = await readSheets(
      ExcelJS,
      await base64Of((book) => {
        const sheet = book.addWorksheet('Big')
        for (let r = 0; r < 100; r++) sheet.addRow(Array.from({ length: 100 }, (_, c) => `${r}:${c}`))
      }),
    )
    expect(sheets[0].rows.length).toBe(100)
    expect(sheets[0].rows[99][99]).toBe('99:99')
    expect(workbookCsv(sheets).split('\n').length).toBe(102)
  })
})
