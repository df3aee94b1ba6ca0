// The window's side of the code decoder: one worker, started on the first code picture
// and kept for the window's life. Each request gets an answer or a time-out, so a run
// never waits forever on a decoder that hangs.
import { base64ToBytes } from '@/transport/codec'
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
  // A worker that fails to start or breaks answers every waiting request at once.
  created.onerror = (event) => {
    event.preventDefault()
    if (worker === created) worker = undefined
    created.terminate()
    for (const [id, resolve] of [...waiting]) {
      waiting.delete(id)
      resolve({ id, ok: false, error: event.message || 'The code decoder failed.' })
    }
  }
  worker = created
  return created
}

function post(picture: Pixels | { file: Uint8Array }, kind: CodeKind): Promise<DecodeReply> {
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
    const request: DecodeRequest = { id, kind, ...picture }
    target.postMessage(request, ['file' in picture ? picture.file.buffer : picture.data.buffer])
  })
}

/** Decodes the code of `kind` in the picture; null when none is found. Fails when the picture cannot be read. */
export async function decodeCode(kind: CodeKind, dataUrl: string): Promise<QrcodeRecord | BarcodeRecord | null> {
  // The decoder first reads the file's own bytes: most codes are found there, without the
  // page decoding the picture and reading its pixels back, which is the costly part.
  const file = fileBytes(dataUrl)
  if (file) {
    const quick = await post({ file }, kind)
    if (quick.ok && quick.result) {
      console.debug(`quick: ${kind} decoded from the file in ${Math.round(quick.decodeMs)} ms`)
      return quick.result as QrcodeRecord | BarcodeRecord
    }
  }
  const pixels = imagePixels(await loadImage(dataUrl))
  const reply = await post(pixels, kind)
  if (!reply.ok) throw new Error(reply.error)
  console.debug(`quick: ${kind} decoded in ${Math.round(reply.decodeMs)} ms`)
  return reply.result as QrcodeRecord | BarcodeRecord | null
}

/** The bytes of a Base64 data URL; null for another form, which only the page can read. */
function fileBytes(dataUrl: string): Uint8Array | null {
  const comma = dataUrl.indexOf(',')
  if (!dataUrl.startsWith('data:') || comma < 0 || !/;base64$/i.test(dataUrl.slice(0, comma))) return null
  try {
    return base64ToBytes(dataUrl.slice(comma + 1))
  } catch {
    return null
  }
}
