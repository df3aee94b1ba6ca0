// The two decoder libraries behind the shapes `decode.ts` expects: zxing-cpp's reader
// build for QR codes and most bar codes, and Quagga2's Standard 2 of 5 reader, which
// zxing-cpp does not have.
import { prepareZXingModule, readBarcodes, type ReaderOptions, type ReadResult } from 'zxing-wasm/reader'
import type { EncodedReader, MultiFormatReader, RawRead, Readers, TwoOfFiveReader } from './decode'

/** Where the decoder finds its WebAssembly: a URL of the bundle, or the bytes themselves. */
export type WasmSource = { url: string } | { bytes: ArrayBuffer }

/**
 * Points the zxing module at our own copy of its WebAssembly. Left alone it would fetch
 * the file from a public CDN, which the app must never do (and cannot, offline).
 */
export function prepareZxing(source: WasmSource): Promise<unknown> {
  const overrides =
    'url' in source
      ? { locateFile: (path: string, prefix: string) => (path.endsWith('.wasm') ? source.url : prefix + path) }
      : { wasmBinary: source.bytes }
  return prepareZXingModule({ overrides, fireImmediately: true })
}

const BASE_OPTIONS: ReaderOptions = {
  tryHarder: true,
  tryRotate: true,
  tryInvert: true,
  tryDownscale: true,
  maxNumberOfSymbols: 1,
}

/** Scan lines of a one-dimensional code that must agree: the decoder's own two, three on a fallback try. */
const LINES_TO_AGREE = 2
const LINES_TO_AGREE_ON_FALLBACK = 3

const optionsFor = (formats: readonly string[], fallback = false): ReaderOptions => ({
  ...BASE_OPTIONS,
  formats: formats as ReaderOptions['formats'],
  minLineCount: fallback ? LINES_TO_AGREE_ON_FALLBACK : LINES_TO_AGREE,
})

const rawReads = (reads: ReadResult[]): RawRead[] =>
  reads.map((read) => ({ text: read.text, format: read.format, isValid: read.isValid, extra: read.extra }))

export const zxingReader: MultiFormatReader = async (pixels, formats, fallback) =>
  rawReads(await readBarcodes(pixels as unknown as ImageData, optionsFor(formats, fallback)))

/** The same decoder reading a picture file's bytes, which it decodes itself. */
export const zxingEncodedReader: EncodedReader = async (file, formats) => rawReads(await readBarcodes(file, optionsFor(formats)))

type QuaggaReaders = {
  TwoOfFiveReader: new () => { decodePattern(bars: number[]): { code?: string; start?: number; end?: number } | null }
}
type QuaggaModule = { Readers?: QuaggaReaders; default?: { Readers: QuaggaReaders } }

/**
 * Loads Quagga2's Standard 2 of 5 reader. Its browser build refers to `window`, which a
 * worker lacks, so the worker's global object stands in for it before the import.
 */
export async function loadTwoOfFive(): Promise<TwoOfFiveReader> {
  const scope = globalThis as { window?: unknown }
  scope.window ??= globalThis
  const quagga = (await import('@ericblade/quagga2')) as unknown as QuaggaModule
  const Readers = quagga.Readers ?? quagga.default?.Readers
  if (!Readers) throw new Error('the Standard 2 of 5 reader is missing')
  const reader = new Readers.TwoOfFiveReader()
  return (bars) => {
    try {
      const read = reader.decodePattern([...bars])
      if (!read?.code || typeof read.start !== 'number' || typeof read.end !== 'number') return null
      // A symbol read right to left reports its ends the other way round.
      return { code: read.code, start: Math.min(read.start, read.end), end: Math.max(read.start, read.end) }
    } catch {
      return null
    }
  }
}

/** Both decoders; the 2 of 5 reader loads on first use, as only bar codes need it. */
export async function libraryReaders(kind: 'qrcode' | 'barcode'): Promise<Readers> {
  return kind === 'qrcode'
    ? { multi: zxingReader, encoded: zxingEncodedReader }
    : { multi: zxingReader, encoded: zxingEncodedReader, twoOfFive: await twoOfFiveOnce() }
}

let twoOfFive: Promise<TwoOfFiveReader> | undefined
function twoOfFiveOnce(): Promise<TwoOfFiveReader> {
  twoOfFive ??= loadTwoOfFive().catch((error: unknown) => {
    twoOfFive = undefined
    throw error
  })
  return twoOfFive
}
