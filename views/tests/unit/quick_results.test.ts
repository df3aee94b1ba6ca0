// What the quick window shows and copies for each result kind, and its small rules:
// classes, zoom, rotation, the divider, pastes and export names.
import { describe, expect, it } from 'vitest'
import ExcelJS from 'exceljs'
import { baseNameOf, defaultExportName } from '@/export'
import type { LineRecord } from '@/recognition/paragraphs'
import {
  latexCopyText,
  latexPreview,
  tableCopyText,
  tablePreview,
  textCopyText,
  textPreview,
} from '@/screens/quick/results'
import {
  classifyPaste,
  classOptions,
  firstAcceptedFile,
  imagePaneWidth,
  offlineClass,
  pastedExtension,
  rotate,
  routeOf,
  zoom,
} from '@/screens/quick/rules'
import { readSheets, sheetCsv } from '@/screens/quick/table'
import { quickClass, type Classification } from '@/classifier'

/** A line record laid out as a provider would: one line per row, 20 px a character. */
function line(words: string, row: number, options: { left?: number; width?: number; break?: boolean } = {}): LineRecord {
  const left = options.left ?? 10
  const width = options.width ?? words.length * 20
  const top = 10 + row * 40
  const height = 30
  return {
    words,
    location: { left, top, width, height },
    vertexes_location: [
      { x: left, y: top },
      { x: left + width, y: top },
      { x: left + width, y: top + height },
      { x: left, y: top + height },
    ],
    break: options.break,
    breakReason: [],
  }
}

/** The copy text the way the window makes it: the preview, then the copy rules; and the automatic copy. */
const copied = (lines: LineRecord[] | null, compose: boolean) => textCopyText(textPreview(lines, compose))

describe('text copy', () => {
  it('two lines without composition: one line feed between, two after; the automatic copy trims them', () => {
    const lines = [line('first line', 0), line('second line', 1)]
    expect(copied(lines, false)).toBe('first line\nsecond line\n\n')
    expect(copied(lines, false).trim()).toBe('first line\nsecond line')
  })

  it.each([
    [
      'Chinese lines joined without a space',
      ['这是一个很长的中文句子，它在这一行没有结束，而是继', '续写到了下一行，直到这里才真正地结束了。'],
      '这是一个很长的中文句子，它在这一行没有结束，而是继续写到了下一行，直到这里才真正地结束了。',
    ],
    [
      'English lines joined with one space',
      ['This is a long English sentence that does not end on', 'this line, but goes on to the next one, and ends here.'],
      'This is a long English sentence that does not end on this line, but goes on to the next one, and ends here.',
    ],
  ])('composed: %s', (_name, texts, joined) => {
    const width = 900
    const lines = texts.map((text, row) => line(text, row, { width: row === texts.length - 1 ? 600 : width }))
    expect(copied(lines, true).trim()).toBe(joined)
  })

  it('a "<" is shown escaped and copied back plain, with the other special characters', () => {
    const lines = [line(`a < b & c > "d" 'e'`, 0)]
    const preview = textPreview(lines, false)
    expect(preview).toBe('<p>a &lt; b &amp; c &gt; &quot;d&quot; &#039;e&#039;</p><p></p>')
    expect(copied(lines, false)).toBe(`a < b & c > "d" 'e'\n\n`)
  })

  it('an empty result is one empty paragraph and copies as one line feed', () => {
    expect(textPreview([], false)).toBe('<p></p>')
    expect(copied([], false)).toBe('\n')
    expect(textPreview(null, true)).toBe('<p></p>')
  })

  it.each([
    ['the editor writes empty paragraphs with a line break', '<p>one</p><p>two</p><p><br></p>', 'one\ntwo\n\n'],
    ['paragraph attributes are dropped', '<p class="x">one</p>', 'one\n'],
    ['known entities decode, unknown ones go', '<p>&le; &ge; &amp;lt; &nbsp;x</p>', '≤ ≥ &lt; x\n'],
  ])('copy rules: %s', (_name, html, text) => {
    expect(textCopyText(html)).toBe(text)
  })
})

/** A workbook with the given sheets, as Base64, written by ExcelJS itself. */
async function workbook(sheets: Record<string, (string | number)[][]>, merge?: string): Promise<string> {
  const book = new ExcelJS.Workbook()
  for (const [name, rows] of Object.entries(sheets)) {
    const sheet = book.addWorksheet(name)
    rows.forEach((row) => sheet.addRow(row))
    if (merge) sheet.mergeCells(merge)
  }
  const buffer = await book.xlsx.writeBuffer()
  return Buffer.from(buffer as ArrayBuffer).toString('base64')
}

describe('table copy and preview', () => {
  it('two sheets copy as two CSV blocks, each followed by a line feed', async () => {
    const base64 = await workbook({
      First: [
        ['Name', 'Qty'],
        ['Apples, red', 3],
      ],
      Second: [['He said "hi"', 'x']],
    })
    const sheets = await readSheets(ExcelJS, base64)
    expect(tableCopyText(sheets)).toBe('Name,Qty\n"Apples, red",3\n"He said ""hi""",x\n')
  })

  it('shows each sheet as an HTML table, cells escaped, merged areas spanning', async () => {
    const base64 = await workbook({ Only: [['<b>', ''], ['1', '2']] }, 'A1:B1')
    const sheets = await readSheets(ExcelJS, base64)
    expect(sheetCsv(sheets[0])).toBe('<b>,\n1,2')
    expect(tablePreview(sheets)).toBe('<table><tr><td colspan="2">&lt;b&gt;</td></tr><tr><td>1</td><td>2</td></tr></table><p></p>')
  })

  it('an empty workbook text gives no sheets', async () => {
    expect(await readSheets(ExcelJS, '')).toEqual([])
  })
})

describe('formula copy and preview', () => {
  const result = {
    region: [
      { type: 'text', recog: { content: ' ifly-latex-begin  x^{2} +\n y ifly-latex-end ' } },
      { type: 'figure', recog: { content: 'ignored' } },
      { type: 'text' },
    ],
  }

  it('markers become "$", white space runs one space, one line per text region', () => {
    expect(latexCopyText(result)).toBe(' $ x^{2} + y $ \n\n')
  })

  it('renders each text region as inline math, plain text where the renderer refuses', () => {
    const html = latexPreview(result, (tex) => {
      if (!tex.trim()) throw new Error('empty')
      return `[${tex}]`
    })
    expect(html).toBe('<p>[ x^{2} + y ]</p><p></p>')
    expect(latexPreview({ region: [{ type: 'text', recog: { content: 'a<b' } }] }, () => { throw new Error('bad') })).toBe('<p>a&lt;b</p>')
  })
})

describe('content classes', () => {
  it.each([
    [['idcardfg', 'text'], 'text'],
    [['idcardbg'], 'text'],
    [[], 'text'],
    [['table', 'text'], 'table'],
    [['barcode'], 'barcode'],
  ])('classifier labels %j give %s', (labels, expected) => {
    expect(quickClass({ labels, scores: labels.map(() => 0) } as Classification)).toBe(expected)
  })

  it.each([
    ['table', true, 'text', 'ocrImageTextLocal'],
    ['latex', true, 'text', 'ocrImageTextLocal'],
    ['qrcode', true, 'qrcode', 'ocrImageQrcode'],
    ['barcode', true, 'barcode', 'ocrImageBarcode'],
    ['text', false, 'text', 'ocrImageText'],
    ['table', false, 'table', 'ocrImageTable'],
    ['latex', false, 'latex', 'ocrImageLatex'],
  ] as const)('%s offline=%s runs as %s through %s', (cls, offline, shown, route) => {
    const effective = offlineClass(cls, offline)
    expect(effective).toBe(shown)
    expect(routeOf(effective, offline)).toBe(route)
  })

  it('an unknown class takes the text route', () => {
    expect(routeOf('other', false)).toBe('ocrImageText')
  })

  it('offline offers three classes, online five, labelled in the locale', () => {
    expect(classOptions('en', true).map((o) => o.label)).toEqual(['Texts', 'QR Code', 'Bar Code'])
    expect(classOptions('zh', false).map((o) => o.value)).toEqual(['text', 'table', 'latex', 'qrcode', 'barcode'])
    expect(classOptions('zh', false)[2].label).toBe('数学公式')
  })
})

describe('zoom, rotation and divider', () => {
  it('zooming out stops at 0.2 or below; zooming in has no ceiling', () => {
    let scale = 1
    for (let i = 0; i < 20; i++) scale = zoom(scale, 'out')
    expect(scale).toBe(0.2)
    expect(zoom(0.15, 'out')).toBe(0.15)
    expect(zoom(0.2, 'in')).toBe(0.3)
    let big = 1
    for (let i = 0; i < 50; i++) big = zoom(big, 'in')
    expect(big).toBe(6)
  })

  it.each([
    [0, -90, -90],
    [-270, -90, 0],
    [270, 90, 0],
    [180, 90, 270],
    [-90, 90, 0],
  ] as const)('%d turned %d is %d', (from, turn, to) => {
    expect(Object.is(rotate(from, turn), to)).toBe(true)
  })

  it('four left turns come back to 0', () => {
    let angle = 0
    for (let i = 0; i < 4; i++) angle = rotate(angle, -90)
    expect(angle).toBe(0)
  })

  it('after a resize the image pane keeps its share of the width the divider leaves', () => {
    expect(imagePaneWidth(1012, 300, 700)).toBe(300)
    expect(imagePaneWidth(512, 250, 250)).toBe(250)
  })
})

/** A clipboard item as the paste event hands it over. */
const item = (type: string, text = '', file?: File) => ({
  kind: file ? 'file' : 'string',
  type,
  getAsString: (callback: (value: string) => void) => callback(text),
  getAsFile: () => file ?? null,
})

const PNG_DATA_URL = 'data:image/png;base64,iVBORw0KGgo='

describe('paste', () => {
  it.each([
    ['an address', item('text/plain', 'https://example.org/a/b.png?x=1'), { kind: 'address', address: 'https://example.org/a/b.png?x=1' }],
    ['a picture data URL', item('text/plain', PNG_DATA_URL), { kind: 'dataUrl', dataUrl: PNG_DATA_URL, prefix: 'paste_plain' }],
    ['other text', item('text/plain', 'just some words'), { kind: 'none' }],
    ['an SVG data URL, which is not taken as text', item('text/plain', 'data:image/svg+xml;base64,PHN2Zz4='), { kind: 'none' }],
    [
      'HTML whose first img holds a data URL',
      item('text/html', `<p>x</p><img src="${PNG_DATA_URL}"><img src="https://example.org/c.png">`),
      { kind: 'dataUrl', dataUrl: PNG_DATA_URL, prefix: 'paste_html' },
    ],
    [
      'HTML whose img names an address with entities',
      item('text/html', '<img alt="" src="https://example.org/p.png?a=1&amp;b=2">'),
      { kind: 'address', address: 'https://example.org/p.png?a=1&b=2' },
    ],
    [
      'HTML whose img carries a lazy-loading data-src before its src: the src is taken',
      item('text/html', '<img data-src="https://example.org/lazy.png" src="https://example.org/real.png">'),
      { kind: 'address', address: 'https://example.org/real.png' },
    ],
    ['HTML without an img', item('text/html', '<b>bold</b>'), { kind: 'none' }],
    ['nothing', undefined, { kind: 'none' }],
  ])('%s', async (_name, clip, expected) => {
    expect(await classifyPaste(clip)).toEqual(expected)
  })

  it('a pasted picture file keeps the extension after its last dot, png without one', async () => {
    const file = new File([new Uint8Array([1])], 'image.final.jpeg', { type: 'image/jpeg' })
    expect(await classifyPaste(item('image/jpeg', '', file))).toEqual({ kind: 'file', file, extension: 'jpeg' })
    expect(pastedExtension('image')).toBe('image')
    expect(pastedExtension('image.')).toBe('png')
  })

  it('a drop of a PDF and a PNG takes the PNG', () => {
    const pdf = new File(['%PDF'], 'doc.pdf', { type: 'application/pdf' })
    const png = new File(['x'], 'pic.png', { type: 'image/png' })
    expect(firstAcceptedFile([pdf, png])).toBe(png)
    expect(firstAcceptedFile([pdf])).toBeNull()
  })
})

describe('export names', () => {
  const when = new Date(2026, 11, 13, 22, 15, 0)
  it.each([
    ['photo.final.png', 'txt', '20261213_photo.final.txt'],
    ['scan', 'docx', '20261213_.docx'],
    ['screenshot_20261213_221500_k3x9a0qz.png', 'xlsx', '20261213_screenshot_20261213_221500_k3x9a0qz.xlsx'],
  ])('%s exports as %s', (name, extension, expected) => {
    expect(defaultExportName('{y}{m}{d}_{f}', baseNameOf(name), extension, when)).toBe(expected)
  })
})
