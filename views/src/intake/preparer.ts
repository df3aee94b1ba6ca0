// Picture preparation for the screens: in a worker of its own wherever the engine can
// decode and draw there, so the window's thread never decodes or encodes a picture; on
// the page for SVG pictures (an SVG is drawn as an image there, so its scripts never
// run, and workers cannot decode SVG) and where workers lack off-screen canvases.
import { PICTURE_WORKER_IDLE_MS, workerClient } from '@/workers/client'
import { mediaTypeOf } from './kinds'
import { LOAD_FAILED, NOT_AN_IMAGE, preparePictureHere } from './prepare'
import type { PrepareRequest } from './prepare.worker'

/** Longest wait for one picture; a 9900-pixel strip takes a few seconds on a busy machine. */
const PREPARE_TIMEOUT_MS = 60000

const worker = workerClient<Omit<PrepareRequest, 'id'>>({
  name: 'picture preparation',
  create: () => new Worker(new URL('./prepare.worker.ts', import.meta.url), { type: 'module' }),
  timeoutMs: PREPARE_TIMEOUT_MS,
  idleMs: PICTURE_WORKER_IDLE_MS,
})

function workersCanDraw(): boolean {
  return typeof Worker !== 'undefined' && typeof OffscreenCanvas !== 'undefined' && typeof createImageBitmap !== 'undefined'
}

/** Prepares a read picture for any screen; rejects with the "not an image" or "failed to load" text. */
export async function preparePicture(dataUrl: string): Promise<string> {
  if (!workersCanDraw() || typeof dataUrl !== 'string' || mediaTypeOf(dataUrl) === 'image/svg+xml') return preparePictureHere(dataUrl)
  try {
    return await worker.request<string>({ dataUrl })
  } catch (error) {
    const message = error instanceof Error ? error.message : ''
    if (message === NOT_AN_IMAGE || message === LOAD_FAILED) throw error
    // The worker itself broke (it could not start, or hung): the page does the work.
    console.debug('picture preparation in its worker failed', message)
    return preparePictureHere(dataUrl)
  }
}
