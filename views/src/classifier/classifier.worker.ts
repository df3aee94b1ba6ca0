// The image classifier in a worker of its own: loading TensorFlow.js and the model, and
// each classification with the decoding of its picture, happen off the window's thread.
import { dataUrlParts, decodeBitmap } from '@/workers/pictures'
import { serve } from '@/workers/protocol'
import type { Classification } from './classes'
import { createClassifier, liveTensors, wasmSimd, type ImageClassifier } from './runtime'

export type ClassifierRequest =
  | { id: number; kind: 'classify'; dataUrl: string }
  /** Live tensors in the worker, for checks that a classification leaves nothing behind. */
  | { id: number; kind: 'tensors' }

/** What the worker says once the model is loaded. */
export interface ClassifierFacts {
  /** The TensorFlow.js backend the model runs on. */
  backend: string
  /** Whether the WebAssembly backend took its SIMD binary. */
  simd: boolean
}

/** A classification with the worker's time for each of its two steps. */
export interface TimedClassification extends Classification {
  took: {
    /** Reading the data URL's bytes and decoding the picture. */
    decodeMs: number
    /** Sampling the model input from the picture and running the model. */
    classifyMs: number
  }
}

const UNREADABLE = 'The picture could not be read.'
const AS_STORED: ImageBitmapOptions = { premultiplyAlpha: 'none', colorSpaceConversion: 'none' }

let classifier: ImageClassifier | undefined

serve<ClassifierRequest, ClassifierFacts>(
  async () => {
    // The page's address, not the worker script's, anchors the model's absolute path.
    classifier = await createClassifier(new URL('/models/image-classifier/model.json', self.location.href).href)
    return { backend: classifier.backend, simd: await wasmSimd() }
  },
  async (request) => {
    if (request.kind === 'tensors') return { value: liveTensors() }
    const started = performance.now()
    const picture = dataUrlParts(request.dataUrl)
    // The model reads the picture's values as stored, as training read them: no colour
    // management and no alpha premultiplied into the colours. A bitmap kept that way is
    // also drawn and read back several times faster than one the engine converted, with
    // the same values for an opaque picture without a colour profile (every prepared one).
    const bitmap = picture && (await decodeBitmap(picture.bytes, picture.mediaType, AS_STORED))
    if (!bitmap) throw new Error(UNREADABLE)
    const decoded = performance.now()
    try {
      const classification = classifier!.classify(bitmap)
      const took = { decodeMs: decoded - started, classifyMs: performance.now() - decoded }
      return { value: { ...classification, took } satisfies TimedClassification }
    } finally {
      bitmap.close()
    }
  },
)
