// The window's side of the code decoder: one worker, started on the first picture that
// may need it and kept while pictures come (ended after a while without one). The page only hands over the picture's data
// URL; decoding the picture, reading its pixels and reading the code all happen there.
import { PICTURE_WORKER_IDLE_MS, workerClient } from '@/workers/client'
import type { BarcodeRecord, CodeKind, QrcodeRecord } from './decode'
import type { Decoded, DecodeRequest } from './decoder.worker'

export type { BarcodeRecord, QrcodeRecord } from './decode'

/** Longest wait for one picture; a decoder that takes longer is replaced by a fresh one. */
export const DECODE_TIMEOUT_MS = 30000

const decoder = workerClient<Omit<DecodeRequest, 'id'>>({
  name: 'code decoder',
  create: () => new Worker(new URL('./decoder.worker.ts', import.meta.url), { type: 'module' }),
  timeoutMs: DECODE_TIMEOUT_MS,
  idleMs: PICTURE_WORKER_IDLE_MS,
})

/** Starts the decoder in its worker, without waiting for it, so that it is ready when a picture needs it. */
export function startDecoder(): void {
  decoder.start()
}

/** Decodes the code of `kind` in the picture; null when none is found. Fails when the picture cannot be read. */
export async function decodeCode(kind: CodeKind, dataUrl: string): Promise<QrcodeRecord | BarcodeRecord | null> {
  const decoded = await decoder.request<Decoded>({ kind, dataUrl })
  console.debug(`quick: ${kind} decoded${decoded.fromFile ? ' from the file' : ''} in ${Math.round(decoded.decodeMs)} ms`)
  return decoded.result
}
