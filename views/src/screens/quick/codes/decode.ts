// Reading QR codes and one-dimensional bar codes from a picture's RGBA pixels. This
// module holds the retry order and the clean-up of what the decoders report; it takes
// the two decoders as functions so that the worker runs it with the real libraries and
// the unit tests run it on pixels drawn at test time.

/** RGBA pixels, four bytes a pixel, row after row (the shape of ImageData). */
export interface Pixels {
  width: number
  height: number
  data: Uint8ClampedArray
}

export type CodeKind = 'qrcode' | 'barcode'

/** What the multi-format decoder reports for one symbol. */
export interface RawRead {
  text: string
  format: string
  isValid?: boolean
  /** Further facts as JSON text; for UPC-E its eight-digit form. */
  extra?: string
}

/**
 * Reads every symbol of the given formats in the pixels; an empty list when none. A
 * `fallback` try (on a picture made from the user's: inverted or enlarged) asks more
 * scan lines to agree before it takes a one-dimensional code.
 */
export type MultiFormatReader = (pixels: Pixels, formats: readonly string[], fallback?: boolean) => Promise<RawRead[]>

/** A Standard 2 of 5 read on one line: the digits, and where the symbol starts and ends on the line. */
export interface TwoOfFiveRead {
  code: string
  /** First pixel of the start pattern's first bar. */
  start: number
  /** First pixel after the stop pattern's last bar. */
  end: number
}

/** Reads a Standard 2 of 5 symbol from one row of bar flags (1 = bar), or null. */
export type TwoOfFiveReader = (bars: readonly number[]) => TwoOfFiveRead | null

/** Reads every symbol of the given formats straight from a picture file's bytes (PNG, JPEG, …). */
export type EncodedReader = (file: Uint8Array, formats: readonly string[]) => Promise<RawRead[]>

export interface Readers {
  multi: MultiFormatReader
  twoOfFive?: TwoOfFiveReader
  encoded?: EncodedReader
}

/** The decoded QR code: `data` is its text. */
export interface QrcodeRecord {
  data: string
  format: string
}

/** The decoded bar code: `codeResult.code` is its text. */
export interface BarcodeRecord {
  codeResult: { code: string; format: string }
}

export const QR_FORMATS = ['QRCode'] as const
export const BARCODE_FORMATS = [
  'Code128',
  'EAN13',
  'EAN8',
  'UPCA',
  'UPCE',
  'Code39',
  'Codabar',
  'ITF',
  'Code93',
] as const

/** Pictures whose longer side is at most this many pixels get a second try at twice the size. */
export const UPSCALE_LIMIT = 1200

/** The same pixels with every colour channel inverted; alpha stays. */
export function invertPixels(pixels: Pixels): Pixels {
  const data = new Uint8ClampedArray(pixels.data.length)
  const source = pixels.data
  for (let i = 0; i < source.length; i += 4) {
    data[i] = 255 - source[i]
    data[i + 1] = 255 - source[i + 1]
    data[i + 2] = 255 - source[i + 2]
    data[i + 3] = source[i + 3]
  }
  return { width: pixels.width, height: pixels.height, data }
}

/**
 * The pixels at twice their size, each output pixel interpolated bilinearly between
 * its neighbours. Small screenshots of codes often have modules of one or two pixels,
 * which the decoders' binarisers read more reliably after smoothing up.
 */
export function upscale2x(pixels: Pixels): Pixels {
  const { width, height, data: source } = pixels
  const outWidth = width * 2
  const outHeight = height * 2
  const data = new Uint8ClampedArray(outWidth * outHeight * 4)
  for (let y = 0; y < outHeight; y++) {
    const sy = Math.min(Math.max((y + 0.5) / 2 - 0.5, 0), height - 1)
    const y0 = Math.floor(sy)
    const y1 = Math.min(y0 + 1, height - 1)
    const fy = sy - y0
    for (let x = 0; x < outWidth; x++) {
      const sx = Math.min(Math.max((x + 0.5) / 2 - 0.5, 0), width - 1)
      const x0 = Math.floor(sx)
      const x1 = Math.min(x0 + 1, width - 1)
      const fx = sx - x0
      const out = (y * outWidth + x) * 4
      for (let c = 0; c < 4; c++) {
        const top = source[(y0 * width + x0) * 4 + c] * (1 - fx) + source[(y0 * width + x1) * 4 + c] * fx
        const bottom = source[(y1 * width + x0) * 4 + c] * (1 - fx) + source[(y1 * width + x1) * 4 + c] * fx
        data[out + c] = top * (1 - fy) + bottom * fy
      }
    }
  }
  return { width: outWidth, height: outHeight, data }
}

const VIN_WEIGHTS = [8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2]
const VIN_LETTER_VALUES: Record<string, number> = {
  A: 1, B: 2, C: 3, D: 4, E: 5, F: 6, G: 7, H: 8,
  J: 1, K: 2, L: 3, M: 4, N: 5, P: 7, R: 9,
  S: 2, T: 3, U: 4, V: 5, W: 6, X: 7, Y: 8, Z: 9,
}

/** True when `text` is a vehicle identification number whose ninth character checks. */
export function isValidVin(text: string): boolean {
  if (!/^[A-HJ-NPR-Z0-9]{17}$/.test(text)) return false
  let sum = 0
  for (let i = 0; i < 17; i++) {
    const ch = text[i]
    const value = /\d/.test(ch) ? Number(ch) : VIN_LETTER_VALUES[ch]
    sum += value * VIN_WEIGHTS[i]
  }
  const remainder = sum % 11
  return text[8] === (remainder === 10 ? 'X' : String(remainder))
}

/**
 * Code 39 symbols printed on vehicles carry the VIN, often with an "I" put before it
 * (imported vehicles) or other letters a VIN never holds. When removing I, O and Q leaves
 * a VIN whose check character is right, that VIN is the result; otherwise the Code 39
 * text stands as read.
 */
export function code39Vin(text: string): string | null {
  const stripped = text.replace(/[IOQ]/g, '')
  return isValidVin(stripped) ? stripped : null
}

/** UPC-E's own eight digits from the `extra` record the decoder adds to a UPC-E read. */
function upcEDigits(extra: string | undefined): string | null {
  if (!extra) return null
  try {
    const value = (JSON.parse(extra) as { UPCE?: unknown }).UPCE
    return typeof value === 'string' && /^\d{8}$/.test(value) ? value : null
  } catch {
    return null
  }
}

/**
 * The bar code as users read it off the label. The decoder reports UPC-A symbols as
 * EAN-13 with a leading 0 and UPC-E symbols widened to thirteen digits; a UPC-A is
 * shown as its 12 digits and a UPC-E as its 8 (number system, six digits, check digit).
 */
export function normaliseCode(read: RawRead): { format: string; code: string } {
  const compact = read.format.replace(/[^a-z0-9]/gi, '').toLowerCase()
  if (compact === 'ean13' && /^0\d{12}$/.test(read.text)) return { format: 'UPC-A', code: read.text.slice(1) }
  if (compact === 'upca') return { format: 'UPC-A', code: /^0\d{12}$/.test(read.text) ? read.text.slice(1) : read.text }
  if (compact === 'upce') return { format: 'UPC-E', code: upcEDigits(read.extra) ?? read.text }
  return { format: readableFormat(read.format), code: read.text }
}

/** The format's name as the bar-code record carries it (readable, like "Code 128"). */
const FORMAT_LABELS: Record<string, string> = {
  QRCode: 'QR Code',
  Code128: 'Code 128',
  EAN13: 'EAN-13',
  EAN8: 'EAN-8',
  UPCA: 'UPC-A',
  UPCE: 'UPC-E',
  Code39: 'Code 39',
  Code39Std: 'Code 39',
  Code39Ext: 'Code 39',
  Codabar: 'Codabar',
  ITF: 'ITF',
  ITF14: 'ITF',
  Code93: 'Code 93',
}

function readableFormat(format: string): string {
  return FORMAT_LABELS[format] ?? format
}

function firstValid(reads: RawRead[]): RawRead | undefined {
  return reads.find((read) => read.isValid !== false && read.text !== '')
}

/**
 * The pictures to try, in order, until one gives a code: the picture itself, its
 * inversion (the decoder inverts QR codes by itself, not bar codes, and light-on-dark
 * codes are common in dark themes), then for small pictures the same two at twice the
 * size. Each is made only when it is needed.
 */
function* attempts(pixels: Pixels): Generator<{ pixels: Pixels; fallback: boolean }> {
  yield { pixels, fallback: false }
  yield { pixels: invertPixels(pixels), fallback: true }
  if (Math.max(pixels.width, pixels.height) <= UPSCALE_LIMIT) {
    const large = upscale2x(pixels)
    yield { pixels: large, fallback: true }
    yield { pixels: invertPixels(large), fallback: true }
  }
}

/** Grey value of one pixel, in the usual luma weights. */
function grey(data: Uint8ClampedArray, index: number): number {
  return data[index] * 0.299 + data[index + 1] * 0.587 + data[index + 2] * 0.114
}

/**
 * Bar flags of one line of the picture: each pixel is a bar when it is darker than the
 * middle between the line's darkest and lightest pixel. Rows run left to right, columns
 * top to bottom, so that upright and turned symbols are both crossed.
 */
export function lineBars(pixels: Pixels, index: number, vertical: boolean): number[] {
  const { width, height, data } = pixels
  const length = vertical ? height : width
  const values = new Array<number>(length)
  let low = 255
  let high = 0
  for (let i = 0; i < length; i++) {
    const offset = vertical ? (i * width + index) * 4 : (index * width + i) * 4
    const value = grey(data, offset)
    values[i] = value
    if (value < low) low = value
    if (value > high) high = value
  }
  if (high - low < 32) return values.map(() => 0)
  const threshold = (low + high) / 2
  return values.map((value) => (value < threshold ? 1 : 0))
}

/** Number of lines crossed in each direction when looking for a Standard 2 of 5 symbol. */
const TWO_OF_FIVE_LINES = 24

// Standard 2 of 5 has no check digit, and its reader finds one in many rows of dense
// text over ruled lines. A read counts only when it looks like a printed symbol: a
// plausible number of digits, every space narrow and every bar narrow or wide, light
// quiet zones on both sides, and the same digits on several separate lines.
export const TWO_OF_FIVE_MIN_DIGITS = 5
export const TWO_OF_FIVE_MAX_DIGITS = 16
/** Light before and after the symbol, in narrow modules; 5 where the picture's edge cuts it short. */
export const TWO_OF_FIVE_QUIET = 10
const TWO_OF_FIVE_QUIET_AT_EDGE = 5
/** Lines, the first read among them, that must give the same digits. */
export const TWO_OF_FIVE_AGREEING_LINES = 3
/** The lines looked at around a read: this many pixels apart, this many on each side. */
const CONFIRM_STEP = 3
const CONFIRM_LINES_EACH_SIDE = 5

/** The alternating runs of bars and spaces from `start` up to `end` (excluded). */
function runsOf(bars: readonly number[], start: number, end: number): { bar: boolean; width: number }[] {
  const runs: { bar: boolean; width: number }[] = []
  for (let i = start; i < end; i++) {
    const bar = bars[i] === 1
    const last = runs[runs.length - 1]
    if (last && last.bar === bar) last.width++
    else runs.push({ bar, width: 1 })
  }
  return runs
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[sorted.length >> 1]
}

/** Light pixels next to the symbol, going away from it; and whether they run to the picture's edge. */
function lightRun(bars: readonly number[], from: number, step: 1 | -1): { width: number; toEdge: boolean } {
  let i = from
  while (i >= 0 && i < bars.length && bars[i] === 0) i += step
  return { width: Math.abs(i - from), toEdge: i < 0 || i >= bars.length }
}

/**
 * Whether one line's read has the shape of a printed Standard 2 of 5 symbol: start
 * pattern, five bars a digit, stop pattern, every space narrow (only bars carry data),
 * every bar narrow or wide, the width the digits need, and quiet zones on both sides.
 */
export function plausibleTwoOfFive(bars: readonly number[], read: TwoOfFiveRead): boolean {
  const digits = read.code.length
  if (!/^\d+$/.test(read.code) || digits < TWO_OF_FIVE_MIN_DIGITS || digits > TWO_OF_FIVE_MAX_DIGITS) return false
  const runs = runsOf(bars, read.start, read.end)
  // Three start bars, five bars a digit, three stop bars, and a space between each two.
  if (runs.length !== 2 * (3 + 5 * digits + 3) - 1 || !runs[0].bar) return false
  const narrow = median(runs.filter((run) => !run.bar).map((run) => run.width))
  const slack = Math.max(1, narrow / 2)
  const isNarrow = (width: number) => Math.abs(width - narrow) <= slack
  const isWide = (width: number) => width >= 1.8 * narrow && width <= 3.8 * narrow
  if (!runs.every((run) => (run.bar ? isNarrow(run.width) || isWide(run.width) : isNarrow(run.width)))) return false
  // With wide bars of 2 to 3 modules: start pattern 8 to 10 modules, 12 to 14 a digit, stop pattern 7 to 9.
  const modules = (read.end - read.start) / narrow
  if (modules < 0.8 * (15 + 12 * digits) || modules > 1.2 * (19 + 14 * digits)) return false
  return [lightRun(bars, read.start - 1, -1), lightRun(bars, read.end, 1)].every(
    (quiet) => quiet.width >= (quiet.toEdge ? TWO_OF_FIVE_QUIET_AT_EDGE : TWO_OF_FIVE_QUIET) * narrow,
  )
}

/** The line's read when it is a plausible symbol, else null. */
function plausibleRead(pixels: Pixels, index: number, vertical: boolean, reader: TwoOfFiveReader): TwoOfFiveRead | null {
  const bars = lineBars(pixels, index, vertical)
  const read = reader(bars)
  return read && plausibleTwoOfFive(bars, read) ? read : null
}

/** Whether enough separate lines around `index` read the same digits as it did. */
function confirmed(pixels: Pixels, index: number, vertical: boolean, code: string, reader: TwoOfFiveReader): boolean {
  const across = vertical ? pixels.width : pixels.height
  let agreeing = 1
  for (let n = 1; n <= CONFIRM_LINES_EACH_SIDE && agreeing < TWO_OF_FIVE_AGREEING_LINES; n++) {
    for (const line of [index - n * CONFIRM_STEP, index + n * CONFIRM_STEP]) {
      if (line < 0 || line >= across) continue
      if (plausibleRead(pixels, line, vertical, reader)?.code === code) agreeing++
    }
  }
  return agreeing >= TWO_OF_FIVE_AGREEING_LINES
}

function readTwoOfFive(pixels: Pixels, reader: TwoOfFiveReader): string | null {
  for (const vertical of [false, true]) {
    const across = vertical ? pixels.width : pixels.height
    const lines = Math.min(TWO_OF_FIVE_LINES, across)
    for (let n = 0; n < lines; n++) {
      // Spread the lines over the picture, starting from its middle where a code usually sits.
      const step = Math.floor(((n % 2 === 0 ? 1 : -1) * Math.ceil(n / 2) * across) / (lines + 1))
      const index = Math.min(across - 1, Math.max(0, Math.floor(across / 2) + step))
      const read = plausibleRead(pixels, index, vertical, reader)
      if (read && confirmed(pixels, index, vertical, read.code, reader)) return read.code
    }
  }
  return null
}

function qrcodeRecord(read: RawRead): QrcodeRecord {
  return { data: read.text, format: readableFormat(read.format) }
}

/** Reads the QR code of a picture; null when there is none. */
export async function readQrcode(pixels: Pixels, readers: Readers): Promise<QrcodeRecord | null> {
  for (const attempt of attempts(pixels)) {
    const read = firstValid(await readers.multi(attempt.pixels, QR_FORMATS, attempt.fallback))
    if (read) return qrcodeRecord(read)
  }
  return null
}

function barcodeRecord(format: string, text: string): BarcodeRecord {
  return { codeResult: { code: text, format } }
}

/** The bar-code record of one read: a Code 39 VIN checked, UPC codes in their own lengths. */
function barcodeOfRead(read: RawRead): BarcodeRecord {
  const compact = read.format.replace(/[^a-z0-9]/gi, '').toLowerCase()
  if (compact.startsWith('code39')) {
    const vin = code39Vin(read.text)
    if (vin) return barcodeRecord('Code 39 VIN', vin)
  }
  const { format, code } = normaliseCode(read)
  return barcodeRecord(format, code)
}

/** Reads the one-dimensional bar code of a picture; null when there is none. */
export async function readBarcode(pixels: Pixels, readers: Readers): Promise<BarcodeRecord | null> {
  for (const attempt of attempts(pixels)) {
    const read = firstValid(await readers.multi(attempt.pixels, BARCODE_FORMATS, attempt.fallback))
    if (read) return barcodeOfRead(read)
  }
  // Standard 2 of 5 is read last: the other decoder does not know it, and its reader
  // has no check digit, so it must not pre-empt a symbology that has one.
  if (readers.twoOfFive) {
    for (const attempt of [pixels, invertPixels(pixels)]) {
      const code = readTwoOfFive(attempt, readers.twoOfFive)
      if (code) return barcodeRecord('Standard 2 of 5', code)
    }
  }
  return null
}

export async function readCode(kind: CodeKind, pixels: Pixels, readers: Readers) {
  return kind === 'qrcode' ? readQrcode(pixels, readers) : readBarcode(pixels, readers)
}

/**
 * A first try on the picture file itself, before any pixels are read: the decoder reads
 * the file's bytes directly, while reading a screen-sized picture's pixels in the page
 * costs several times what decoding a plain code does. Null when this try finds nothing
 * (or the bytes do not decode); the full order of tries on the pixels then follows.
 */
export async function readCodeFromFile(kind: CodeKind, file: Uint8Array, readers: Readers) {
  if (!readers.encoded) return null
  let reads: RawRead[]
  try {
    reads = await readers.encoded(file, kind === 'qrcode' ? QR_FORMATS : BARCODE_FORMATS)
  } catch {
    return null
  }
  const read = firstValid(reads)
  if (!read) return null
  return kind === 'qrcode' ? qrcodeRecord(read) : barcodeOfRead(read)
}
