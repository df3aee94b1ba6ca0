// The two decoder libraries behind the shapes `decode.ts` expects: zxing-cpp's reader
// build for QR codes and most bar codes, and Quagga2's Standard 2 of 5 reader, which
// zxing-cpp does not have.
import Quagga from '@ericblade/quagga2'
import { prepareZXingModule, readBarcodes, type ReaderOptions } from 'zxing-wasm/reader'
import type { MultiFormatReader, Readers, TwoOfFiveReader } from './decode'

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

export const zxingReader: MultiFormatReader = async (pixels, formats) => {
  const reads = await readBarcodes(pixels as unknown as ImageData, {
    ...BASE_OPTIONS,
    formats: formats as ReaderOptions['formats'],
  })
  return reads.map((read) => ({ text: read.text, format: read.format, isValid: read.isValid, extra: read.extra }))
}

type QuaggaReaders = { TwoOfFiveReader: new () => { decodePattern(bars: number[]): { code?: string } | null } }
const quagga = Quagga as unknown as { Readers: QuaggaReaders; default?: { Readers: QuaggaReaders } }

let twoOfFive: InstanceType<QuaggaReaders['TwoOfFiveReader']> | undefined

export const quaggaTwoOfFive: TwoOfFiveReader = (bars) => {
  twoOfFive ??= new (quagga.Readers ?? quagga.default!.Readers).TwoOfFiveReader()
  try {
    const code = twoOfFive.decodePattern([...bars])?.code
    return code ? code : null
  } catch {
    return null
  }
}

export const libraryReaders: Readers = { multi: zxingReader, twoOfFive: quaggaTwoOfFive }
