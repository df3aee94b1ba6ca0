// Decodes codes off the window's thread: a picture without a code can keep the decoder
// busy for a while, and the window must stay responsive meanwhile.
import wasmUrl from 'zxing-wasm/reader/zxing_reader.wasm?url'
import { readCode, type CodeKind, type Pixels } from './decode'
import { libraryReaders, prepareZxing } from './readers'

export interface DecodeRequest {
  id: number
  kind: CodeKind
  width: number
  height: number
  data: Uint8ClampedArray
}

export type DecodeReply =
  | { id: number; ok: true; result: unknown; decodeMs: number }
  | { id: number; ok: false; error: string }

/** Everything the worker posts: replies, and once its decoder is ready, a notice of it. */
export type WorkerMessage = DecodeReply | { ready: true }

const ready = prepareZxing({ url: new URL(wasmUrl, self.location.href).href }).then(() => {
  const message: WorkerMessage = { ready: true }
  self.postMessage(message)
})

self.onmessage = async (event: MessageEvent<DecodeRequest>) => {
  const { id, kind, width, height, data } = event.data
  try {
    await ready
    const started = performance.now()
    const pixels: Pixels = { width, height, data }
    const result = await readCode(kind, pixels, libraryReaders)
    const reply: DecodeReply = { id, ok: true, result, decodeMs: performance.now() - started }
    self.postMessage(reply)
  } catch (error) {
    const reply: DecodeReply = { id, ok: false, error: error instanceof Error ? error.message : String(error) }
    self.postMessage(reply)
  }
}
