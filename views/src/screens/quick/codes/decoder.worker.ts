// Decodes codes off the window's thread: a picture without a code can keep the decoder
// busy for a while, and the window must stay responsive meanwhile.
import wasmUrl from 'zxing-wasm/reader/zxing_reader.wasm?url'
import { readCode, readCodeFromFile, type CodeKind, type Pixels } from './decode'
import { libraryReaders, prepareZxing } from './readers'

/** A picture's pixels, or the bytes of its file for the first, quick try. */
export type DecodeRequest = { id: number; kind: CodeKind } & (Pixels | { file: Uint8Array })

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
  const request = event.data
  const { id, kind } = request
  try {
    await ready
    const started = performance.now()
    const readers = await libraryReaders(kind)
    const result = 'file' in request ? await readCodeFromFile(kind, request.file, readers) : await readCode(kind, request, readers)
    const reply: DecodeReply = { id, ok: true, result, decodeMs: performance.now() - started }
    self.postMessage(reply)
  } catch (error) {
    const reply: DecodeReply = { id, ok: false, error: error instanceof Error ? error.message : String(error) }
    self.postMessage(reply)
  }
}
