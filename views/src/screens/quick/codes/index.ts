// The window's side of the code decoder: one worker, started on the first code picture
// and kept for the window's life. Each request gets an answer or a time-out, so a run
// never waits forever on a decoder that hangs.
import { imagePixels, loadImage } from '../image'
import type { BarcodeRecord, CodeKind, Pixels, QrcodeRecord } from './decode'
import type { DecodeReply, DecodeRequest, WorkerMessage } from './decoder.worker'

export type { BarcodeRecord, QrcodeRecord } from './decode'

/** Longest wait for one picture; a decoder that takes longer is replaced by a fresh one. */
export const DECODE_TIMEOUT_MS = 30000

let worker: Worker | undefined
let nextId = 1
const waiting = new Map<number, (reply: DecodeReply) => void>()

function decoderWorker(): Worker {
  if (worker) return worker
  const started = performance.now()
  const created = new Worker(new URL('./decoder.worker.ts', import.meta.url), { type: 'module' })
  created.onmessage = (event: MessageEvent<WorkerMessage>) => {
    const message = event.data
    if ('ready' in message) {
      console.debug(`quick: code decoder loaded in ${Math.round(performance.now() - started)} ms`)
      return
    }
    const resolve = waiting.get(message.id)
    waiting.delete(message.id)
    resolve?.(message)
  }
  worker = created
  return created
}

function post(kind: CodeKind, pixels: Pixels): Promise<DecodeReply> {
  const target = decoderWorker()
  const id = nextId++
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      waiting.delete(id)
      // A decoder stuck on one picture would hold every later one: start afresh.
      target.terminate()
      if (worker === target) worker = undefined
      resolve({ id, ok: false, error: 'The code decoder did not answer in time.' })
    }, DECODE_TIMEOUT_MS)
    waiting.set(id, (reply) => {
      clearTimeout(timer)
      resolve(reply)
    })
    const request: DecodeRequest = { id, kind, ...pixels }
    target.postMessage(request, [pixels.data.buffer])
  })
}

/** Decodes the code of `kind` in the picture; null when none is found. Fails when the picture cannot be read. */
export async function decodeCode(kind: CodeKind, dataUrl: string): Promise<QrcodeRecord | BarcodeRecord | null> {
  const pixels = imagePixels(await loadImage(dataUrl))
  const reply = await post(kind, pixels)
  if (!reply.ok) throw new Error(reply.error)
  console.debug(`quick: ${kind} decoded in ${Math.round(reply.decodeMs)} ms`)
  return reply.result as QrcodeRecord | BarcodeRecord | null
}
