import { afterEach, describe, expect, it, vi } from 'vitest'
import { baseNameOf, defaultExportName, exportText, saveExport, textToTxt } from '@/export'
import { fakeNative, type FakeNative } from '../support/native'

const SUNDAY_EVENING = new Date(2026, 11, 13, 22, 15, 0)
const WEDNESDAY_MORNING = new Date(2027, 1, 3, 9, 5, 7)

describe('default export name', () => {
  it.each([
    ['the default pattern', '{y}{m}{d}_{f}', 'receipt', 'txt', SUNDAY_EVENING, '20261213_receipt.txt'],
    ['an empty base name', '{y}{m}{d}_{f}', '', 'txt', SUNDAY_EVENING, '20261213_.txt'],
    ['padded date and time parts', '{y}-{m}-{d} {h}{i}_{f}', 'scan', 'docx', WEDNESDAY_MORNING, '2027-02-03 0905_scan.docx'],
    ['seconds', '{h}{i}{s}', 'x', 'txt', WEDNESDAY_MORNING, '090507.txt'],
    ['a pattern without {f}', '{y}{m}{d}', 'receipt', 'txt', SUNDAY_EVENING, '20261213.txt'],
    ['an empty pattern', '', 'receipt', 'txt', SUNDAY_EVENING, '2026-12-13 22:15:00.txt'],
    ['a doubled letter', '{yy}_{f}', 'a', 'txt', SUNDAY_EVENING, '2026_a.txt'],
    ['the last letter names the part', '{ym}', 'a', 'txt', SUNDAY_EVENING, '12.txt'],
    ['another letter stays', '{x}_{Y}_{f}', 'a', 'txt', SUNDAY_EVENING, '{x}_{Y}_a.txt'],
    ['weekday letters, Sunday first', '{a}{f}', '', 'txt', SUNDAY_EVENING, '日.txt'],
    ['a Wednesday', '周{a}', '', 'xlsx', WEDNESDAY_MORNING, '周三.xlsx'],
    ['braces in the base name are not expanded', '{f}', 'scan {y}', 'txt', SUNDAY_EVENING, 'scan {y}.txt'],
    ['every {f} is replaced', '{f}-{f}', 'p', 'txt', SUNDAY_EVENING, 'p-p.txt'],
  ])('%s', (_, pattern, base, extension, now, expected) => {
    expect(defaultExportName(pattern, base, extension, now)).toBe(expected)
  })

  it.each([
    ['receipt.jpg', 'receipt'],
    ['report.final.png', 'report.final'],
    ['scan', ''],
    ['.hidden', ''],
  ])('the base name of %j is %j', (name, base) => {
    expect(baseNameOf(name)).toBe(base)
  })
})

describe('TXT encoding', () => {
  it('is UTF-8 without a byte-order mark, line feeds kept single', () => {
    const text = '第一行 first\n\nüber drei\n'
    const bytes = Buffer.from(textToTxt(text), 'base64')
    expect([...bytes.subarray(0, 3)]).toEqual([0xe7, 0xac, 0xac])
    expect(bytes.equals(Buffer.from(text, 'utf8'))).toBe(true)
  })
})

describe('save flow', () => {
  let native: FakeNative
  afterEach(() => {
    native?.restore()
    document.body.innerHTML = ''
    vi.restoreAllMocks()
  })

  function setUp(save: () => unknown, write: (args: Record<string, unknown>) => unknown = () => null, pattern?: string) {
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    native = fakeNative({
      settings: pattern === undefined ? {} : { export_file_name_format: pattern },
      handlers: { 'plugin:dialog|save': save, save_file_b64: write },
    })
  }

  it('proposes the default name, writes the chosen path and shows the success notice', async () => {
    setUp(() => '/tmp/out/result.txt', () => null, '{f}_done')
    expect(await saveExport('YWJj', 'receipt', 'txt')).toBe('saved')
    expect(native.callsOf('plugin:dialog|save')[0].args).toEqual({
      defaultPath: 'receipt_done.txt',
      filters: [{ name: '*', extensions: ['txt'] }],
    })
    expect(native.callsOf('save_file_b64')[0].args).toEqual({ file: '/tmp/out/result.txt', b64: 'YWJj' })
    expect(document.querySelector('.notice-success')?.textContent).toBe('Success')
    expect(native.callsOf('plugin:dialog|message')).toEqual([])
  })

  it('a stored pattern that is missing falls back on the default pattern', async () => {
    setUp(() => null)
    await saveExport('YWJj', 'receipt', 'docx')
    expect(String(native.callsOf('plugin:dialog|save')[0].args.defaultPath)).toMatch(/^\d{8}_receipt\.docx$/)
  })

  it('a cancelled dialog writes nothing and shows nothing', async () => {
    setUp(() => null)
    expect(await saveExport('YWJj', 'receipt', 'txt')).toBe('cancelled')
    expect(native.callsOf('save_file_b64')).toEqual([])
    expect(native.callsOf('plugin:dialog|message')).toEqual([])
    expect(document.querySelector('.notice')).toBeNull()
  })

  it('a failing write shows its text in a message box and no notice', async () => {
    setUp(
      () => '/nowhere/x.txt',
      () => {
        throw 'No such file or directory (os error 2)'
      },
    )
    expect(await saveExport('YWJj', 'x', 'txt')).toBe('failed')
    expect(native.callsOf('plugin:dialog|message').map((c) => c.args.message)).toEqual([
      'No such file or directory (os error 2)',
    ])
    expect(document.querySelector('.notice')).toBeNull()
  })

  it('exports a text as TXT named after its picture', async () => {
    setUp(() => '/tmp/a.txt', () => null, '{f}')
    expect(await exportText('收据\nline two', 'receipt.final.jpg', 'txt')).toBe('saved')
    expect(native.callsOf('plugin:dialog|save')[0].args.defaultPath).toBe('receipt.final.txt')
    const written = String(native.callsOf('save_file_b64')[0].args.b64)
    expect(Buffer.from(written, 'base64').toString('utf8')).toBe('收据\nline two')
  })
})
