// Decodes codes off the window's thread: the picture's bytes are decoded here too, so
// that a picture without a code (which keeps the decoder busy for a while, and whose
// pixels must be read for the full order of tries) never stalls the window.
import wasmUrl from 'zxing-wasm/reader/zxing_reader.wasm?url'
import { bitmapPixels, dataUrlParts, decodeBitmap } from '@/workers/pictures'
import { serve } from '@/workers/protocol'
import { readCode, readCodeFromFile, type BarcodeRecord, type CodeKind, type QrcodeRecord } from './decode'
import { libraryReaders, prepareZxing } from './readers'

export interface DecodeRequest {
  id: number
  kind: CodeKind
  /** The picture as a Base64 data URL. */
  dataUrl: string
}

export interface Decoded {
  result: QrcodeRecord | BarcodeRecord | null
  decodeMs: number
  /** The first, quick try on the file's bytes found it. */
  fromFile: boolean
}

const UNREADABLE = 'Failed to load the image.'

serve<DecodeRequest, null>(
  async () => {
    // Both decoders load as the worker starts, before the first picture needs them.
    await prepareZxing({ url: new URL(wasmUrl, self.location.href).href })
    await libraryReaders('barcode')
    return null
  },
  async ({ kind, dataUrl }) => {
    const started = performance.now()
    const picture = dataUrlParts(dataUrl)
    if (!picture) throw new Error(UNREADABLE)
    const readers = await libraryReaders(kind)
    // Most codes are found in the file's own bytes, which the decoder reads directly.
    const quick = await readCodeFromFile(kind, picture.bytes, readers)
    if (quick) return { value: { result: quick, decodeMs: performance.now() - started, fromFile: true } satisfies Decoded }
    const bitmap = await decodeBitmap(picture.bytes, picture.mediaType)
    if (!bitmap) throw new Error(UNREADABLE)
    const pixels = bitmapPixels(bitmap)
    bitmap.close()
    const result = await readCode(kind, pixels, readers)
    return { value: { result, decodeMs: performance.now() - started, fromFile: false } satisfies Decoded }
  },
)
