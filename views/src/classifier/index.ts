// The quick window's image classifier: proposes one of seven content classes for a picture.
//
//   await loadClassifier()                              // starts it; once per page
//   const { labels, scores } = await classifyImage(dataUrl)
//
// TensorFlow.js, the model and every classification live in a worker, started by the first
// call: loading the model and reading a picture's pixels would otherwise stop the window
// for seconds. Later calls use the same worker until it has been idle for a while; it is
// then ended, with its heap, and the next call loads a fresh one.
import { PICTURE_WORKER_IDLE_MS, workerClient } from '@/workers/client'
import type { ClassifierFacts, ClassifierRequest, TimedClassification } from './classifier.worker'

export * from './classes'
export type { ClassifierFacts, TimedClassification } from './classifier.worker'

/** Where the app's asset server serves the model. */
export const MODEL_URL = '/models/image-classifier/model.json'

/** Longest wait for the model to load and one picture to be classified, on a busy machine. */
const CLASSIFY_TIMEOUT_MS = 60000

type Request = ClassifierRequest extends infer R ? (R extends { id: number } ? Omit<R, 'id'> : never) : never

const worker = workerClient<Request, ClassifierFacts>({
  name: 'image classifier',
  create: () => new Worker(new URL('./classifier.worker.ts', import.meta.url), { type: 'module' }),
  timeoutMs: CLASSIFY_TIMEOUT_MS,
  idleMs: PICTURE_WORKER_IDLE_MS,
})

let loading: Promise<ClassifierFacts> | null = null

/**
 * Starts loading the model in its worker and resolves with its facts once it is loaded.
 * Never blocks the page. A failed load is remembered: classifying then fails with its reason.
 */
export function loadClassifier(): Promise<ClassifierFacts> {
  loading ??= (async () => worker.ready())()
  return loading
}

/**
 * Decodes and classifies a picture given as a data URL, with the worker's time for each
 * step; fails when the model could not be loaded or the picture read.
 */
export async function classifyImage(dataUrl: string): Promise<TimedClassification> {
  try {
    await loadClassifier()
  } catch (error) {
    throw new Error(`The image classifier is not available: ${error instanceof Error ? error.message : String(error)}`)
  }
  return worker.request<TimedClassification>({ kind: 'classify', dataUrl })
}

/** Live tensors in the classifier's worker; for checks that classifications leave nothing behind. */
export function classifierTensors(): Promise<number> {
  return worker.request<number>({ kind: 'tensors' })
}

/** Decodes a picture given as a data URL on the page (for checks of the input sampling there). */
export function decodePicture(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image()
    image.onload = () => {
      if (image.naturalWidth > 0 && image.naturalHeight > 0) resolve(image)
      else reject(new Error('The picture is empty and cannot be classified.'))
    }
    image.onerror = () => reject(new Error('The picture could not be read.'))
    image.src = src
  })
}
