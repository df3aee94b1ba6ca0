// @vitest-environment node
// The code decoders on pictures drawn at test time: symbols made by zxing's own writer
// (and Standard 2 of 5 drawn here from its bar table), rendered as RGBA pixels, read
// back through the same retry order and clean-up the quick window uses.
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { createRequire } from 'node:module'
import { beforeAll, describe, expect, it } from 'vitest'
import { prepareZXingModule as prepareWriter, writeBarcode } from 'zxing-wasm/full'
import {
  code39Vin,
  invertPixels,
  isValidVin,
  readBarcode,
  readCodeFromFile,
  readQrcode,
  upscale2x,
  type Pixels,
  type Readers,
} from '@/screens/quick/codes/decode'
import { libraryReaders, prepareZxing } from '@/screens/quick/codes/readers'
import { readPng } from '../support/png'

const require = createRequire(import.meta.url)
const bytesOf = (path: string) => {
  const buffer = readFileSync(require.resolve(path))
  return buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + buffer.byteLength) as ArrayBuffer
}

beforeAll(async () => {
  await prepareZxing({ bytes: bytesOf('zxing-wasm/reader/zxing_reader.wasm') })
  await prepareWriter({ overrides: { wasmBinary: bytesOf('zxing-wasm/full/zxing_full.wasm') }, fireImmediately: true })
})

interface Draw {
  /** Pixels per module. */
  scale?: number
  /** Quiet zone in modules around the symbol. */
  quiet?: number
  /** Light symbol on a dark ground. */
  inverted?: boolean
}

/** A module matrix (0 = dark) drawn as RGBA pixels. */
function drawModules(modules: { width: number; height: number; dark: (x: number, y: number) => boolean }, draw: Draw = {}): Pixels {
  const scale = draw.scale ?? 3
  const quiet = draw.quiet ?? 10
  const width = (modules.width + 2 * quiet) * scale
  const height = (modules.height + 2 * quiet) * scale
  const data = new Uint8ClampedArray(width * height * 4)
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const mx = Math.floor(x / scale) - quiet
      const my = Math.floor(y / scale) - quiet
      const inside = mx >= 0 && my >= 0 && mx < modules.width && my < modules.height
      const dark = inside && modules.dark(mx, my)
      const value = dark !== !!draw.inverted ? 0 : 255
      const i = (y * width + x) * 4
      data[i] = data[i + 1] = data[i + 2] = value
      data[i + 3] = 255
    }
  }
  return { width, height, data }
}

async function symbol(format: string, text: string, draw: Draw = {}): Promise<Pixels> {
  const written = await writeBarcode(text, { format: format as never })
  expect(written.error).toBe('')
  const { data, width, height } = written.symbol
  return drawModules({ width, height, dark: (x, y) => data[y * width + x] === 0 }, draw)
}

const STANDARD_2_OF_5: Record<string, string> = {
  '0': 'nnwwn', '1': 'wnnnw', '2': 'nwnnw', '3': 'wwnnn', '4': 'nnwnw',
  '5': 'wnwnn', '6': 'nwwnn', '7': 'nnnww', '8': 'wnnwn', '9': 'nwnwn',
}

/** Standard (industrial) 2 of 5: only the bars carry data, wide bars three modules, spaces one. */
function standardTwoOfFive(digits: string, draw: Draw & { height?: number } = {}): Pixels {
  const row: number[] = []
  const bar = (wide: boolean) => row.push(...Array<number>(wide ? 3 : 1).fill(1), 0)
  for (const wide of [true, true, false]) bar(wide)
  for (const digit of digits) for (const width of STANDARD_2_OF_5[digit]) bar(width === 'w')
  for (const wide of [true, false, true]) bar(wide)
  row.pop()
  return drawModules({ width: row.length, height: draw.height ?? 30, dark: (x) => row[x] === 1 }, { quiet: 12, ...draw })
}

/** The pixels with a dark column drawn at `x` over the whole height, like a letter or a rule beside a code. */
function darkColumn(pixels: Pixels, x: number): Pixels {
  const data = new Uint8ClampedArray(pixels.data)
  for (let y = 0; y < pixels.height; y++) data.fill(0, (y * pixels.width + x) * 4, (y * pixels.width + x) * 4 + 3)
  return { ...pixels, data }
}

const blank = (width: number, height: number): Pixels => ({
  width,
  height,
  data: new Uint8ClampedArray(width * height * 4).fill(255),
})

describe('QR codes', () => {
  it.each([
    ['plain text', 'hello, quick window', {}],
    ['light on dark', 'inverted code', { inverted: true }],
    ['tiny modules, read after the 2x upscale', 'small one', { scale: 1, quiet: 4 }],
    ['HTML markup kept as it is', '<b>bold</b> & "quoted"', {}],
  ])('%s', async (_name, text, draw) => {
    const result = await readQrcode(await symbol('QRCode', text, draw), await libraryReaders('qrcode'))
    expect(result?.data).toBe(text)
  })

  it('reads nearly 3 KB of text, the most a QR code holds, whole', async () => {
    const text = 'Lumecta '.repeat(350)
    const result = await readQrcode(await symbol('QRCode', text, { scale: 2 }), await libraryReaders('qrcode'))
    expect(result?.data).toBe(text)
  })

  it('a picture without a code gives null', async () => {
    expect(await readQrcode(blank(200, 120), await libraryReaders('qrcode'))).toBeNull()
  })

  it('does not take a bar code for a QR code', async () => {
    expect(await readQrcode(await symbol('Code128', 'ABC-123'), await libraryReaders('qrcode'))).toBeNull()
  })
})

describe('bar codes', () => {
  it.each([
    ['Code128', 'ABC-123-xyz', 'Code 128', 'ABC-123-xyz'],
    ['EAN13', '590123412345', 'EAN-13', '5901234123457'],
    ['EAN8', '9638507', 'EAN-8', '96385074'],
    ['UPCA', '03600029145', 'UPC-A', '036000291452'],
    ['UPCE', '0123456', 'UPC-E', '01234565'],
    ['Code39', 'LUMECTA-42', 'Code 39', 'LUMECTA-42'],
    ['Codabar', 'A40156B', 'Codabar', 'A40156B'],
    ['ITF', '12345678', 'ITF', '12345678'],
    ['Code93', 'CODE93 TEST', 'Code 93', 'CODE93 TEST'],
  ])('%s %s', async (format, text, label, code) => {
    const result = await readBarcode(await symbol(format, text), await libraryReaders('barcode'))
    expect(result?.codeResult).toEqual({ code, format: label })
  })

  it('reads a light-on-dark bar code through the inverted retry', async () => {
    const result = await readBarcode(await symbol('Code128', 'DARK MODE', { inverted: true }), await libraryReaders('barcode'))
    expect(result?.codeResult.code).toBe('DARK MODE')
  })

  it('reads Standard 2 of 5, which only the fallback reader knows', async () => {
    const result = await readBarcode(standardTwoOfFive('1234567890', { scale: 2 }), await libraryReaders('barcode'))
    expect(result?.codeResult).toEqual({ code: '1234567890', format: 'Standard 2 of 5' })
  })

  it.each([
    ['a quiet zone of 6 modules with a mark beyond it (the reader alone wants 5)', () => darkColumn(standardTwoOfFive('1234567890', { scale: 2, quiet: 6 }), 1)],
    ['a symbol so low that only one scan line crosses it', () => standardTwoOfFive('1234567890', { scale: 2, height: 2 })],
    ['17 digits, more than a printed Standard 2 of 5 carries', () => standardTwoOfFive('12345678901234567', { scale: 2 })],
  ])('refuses a Standard 2 of 5 read from %s', async (_name, picture) => {
    expect(await readBarcode(picture(), await libraryReaders('barcode'))).toBeNull()
  })

  it('reads a Standard 2 of 5 whose quiet zone is cut by the picture\'s edge after 5 modules', async () => {
    const result = await readBarcode(standardTwoOfFive('2468013579', { scale: 2, quiet: 5 }), await libraryReaders('barcode'))
    expect(result?.codeResult).toEqual({ code: '2468013579', format: 'Standard 2 of 5' })
  })

  it('reads a VIN with a leading import I as the checked VIN', async () => {
    const result = await readBarcode(await symbol('Code39', 'I1M8GDM9AXKP042788', { scale: 2 }), await libraryReaders('barcode'))
    expect(result?.codeResult).toEqual({ code: '1M8GDM9AXKP042788', format: 'Code 39 VIN' })
  })

  it('a picture without a code gives null', async () => {
    expect(await readBarcode(blank(300, 100), await libraryReaders('barcode'))).toBeNull()
  })
})

describe('screenshots as a user selects them', () => {
  // Made by tools/code_fixtures/make.sh: selections of rendered pages without any code, and
  // with one code among text. The first five without a code are ones on which the Standard
  // 2 of 5 reader, unchecked, found digits.
  const FIXTURES = join(import.meta.dirname, '../fixtures/codes')
  const pixelsOf = (path: string) => readPng(new Uint8Array(readFileSync(path)))
  const positives = JSON.parse(readFileSync(join(FIXTURES, 'positive.json'), 'utf8')) as Record<string, { code: string; format: string }>

  // A picture without a code goes through every try, which takes seconds for a large one.
  const EVERY_TRY_MS = 60000

  it.each(readdirSync(join(FIXTURES, 'negative')).sort())('%s has no bar code', { timeout: EVERY_TRY_MS }, async (name) => {
    expect(await readBarcode(pixelsOf(join(FIXTURES, 'negative', name)), await libraryReaders('barcode'))).toBeNull()
  })

  it.each(Object.entries(positives))('%s reads as its code', { timeout: EVERY_TRY_MS }, async (name, expected) => {
    const result = await readBarcode(pixelsOf(join(FIXTURES, 'positive', name)), await libraryReaders('barcode'))
    expect(result?.codeResult).toEqual(expected)
  })
})

describe('the first try on the picture file', () => {
  /** A code as a PNG file, as the decoder receives a picture's bytes. */
  async function pngFile(format: string, text: string): Promise<Uint8Array> {
    const written = await writeBarcode(text, { format: format as never, scale: 3 })
    expect(written.error).toBe('')
    return new Uint8Array(await (written.image as Blob).arrayBuffer())
  }

  it.each([
    ['qrcode', 'QRCode', 'https://example.org/ä?q=1', { data: 'https://example.org/ä?q=1', format: 'QR Code' }],
    ['barcode', 'Code128', 'FILE-128', { codeResult: { code: 'FILE-128', format: 'Code 128' } }],
    ['barcode', 'UPCA', '03600029145', { codeResult: { code: '036000291452', format: 'UPC-A' } }],
    ['barcode', 'Code39', 'I1M8GDM9AXKP042788', { codeResult: { code: '1M8GDM9AXKP042788', format: 'Code 39 VIN' } }],
  ] as const)('%s %s from the file\'s bytes, cleaned up as from pixels', async (kind, format, text, expected) => {
    const file = await pngFile(format, text)
    expect(await readCodeFromFile(kind, file, await libraryReaders(kind))).toEqual(expected)
  })

  it.each([
    ['bytes that are no picture', new TextEncoder().encode('not a picture at all')],
    ['no bytes', new Uint8Array(0)],
  ])('%s give null, so the tries on pixels follow', async (_, file) => {
    expect(await readCodeFromFile('barcode', file, await libraryReaders('barcode'))).toBeNull()
  })

  it('a picture without a code gives null', async () => {
    const written = await writeBarcode('x', { format: 'QRCode' as never })
    const empty = new Uint8Array(await (written.image as Blob).arrayBuffer())
    // The QR picture holds no bar code of the kinds asked for.
    expect(await readCodeFromFile('barcode', empty, await libraryReaders('barcode'))).toBeNull()
  })

  it('without a file reader there is no first try', async () => {
    expect(await readCodeFromFile('qrcode', await pngFile('QRCode', 'x'), { multi: async () => [] })).toBeNull()
  })
})

describe('retry order', () => {
  /** A reader that records the pictures it was shown and never finds anything. */
  function recording(): { readers: Readers; seen: { width: number; firstByte: number }[] } {
    const seen: { width: number; firstByte: number }[] = []
    return {
      seen,
      readers: {
        multi: async (pixels) => {
          seen.push({ width: pixels.width, firstByte: pixels.data[0] })
          return []
        },
      },
    }
  }

  it.each([
    ['a small picture: plain, inverted, 2x, 2x inverted', 1200, [1200, 1200, 2400, 2400], [255, 0, 255, 0]],
    ['a large picture: plain and inverted only', 1201, [1201, 1201], [255, 0]],
  ])('%s', async (_name, width, widths, firstBytes) => {
    const { readers, seen } = recording()
    expect(await readQrcode(blank(width, 10), readers)).toBeNull()
    expect(seen.map((s) => s.width)).toEqual(widths)
    expect(seen.map((s) => s.firstByte)).toEqual(firstBytes)
  })

  it('stops at the first picture that gives a valid read, skipping invalid ones', async () => {
    let calls = 0
    const readers: Readers = {
      multi: async () => {
        calls++
        return calls === 1 ? [{ text: 'bad', format: 'QRCode', isValid: false }] : [{ text: 'good', format: 'QRCode' }]
      },
    }
    expect(await readQrcode(blank(50, 50), readers)).toEqual({ data: 'good', format: 'QR Code' })
    expect(calls).toBe(2)
  })
})

describe('pixel helpers', () => {
  it('inverting keeps alpha and turns each channel over', () => {
    const pixels = { width: 1, height: 1, data: new Uint8ClampedArray([10, 20, 30, 40]) }
    expect([...invertPixels(pixels).data]).toEqual([245, 235, 225, 40])
  })

  it('the 2x upscale keeps flat areas flat and doubles both sides', () => {
    const pixels = { width: 2, height: 1, data: new Uint8ClampedArray([0, 0, 0, 255, 0, 0, 0, 255]) }
    const large = upscale2x(pixels)
    expect([large.width, large.height]).toEqual([4, 2])
    expect(new Set(large.data)).toEqual(new Set([0, 255]))
  })
})

describe('VIN check character', () => {
  it.each([
    ['1M8GDM9AXKP042788', true],
    ['1M8GDM9A1KP042788', false],
    ['11111111111111111', true],
    ['1M8GDM9AXKP04278', false],
    ['IM8GDM9AXKP042788', false],
  ])('%s is a valid VIN: %s', (vin, valid) => {
    expect(isValidVin(vin)).toBe(valid)
  })

  it.each([
    ['I1M8GDM9AXKP042788', '1M8GDM9AXKP042788'],
    ['1M8GDM9AXKP042788', '1M8GDM9AXKP042788'],
    ['LUMECTA-42', null],
  ])('Code 39 text %s reads as VIN %s', (text, vin) => {
    expect(code39Vin(text)).toBe(vin)
  })
})
