// The image classifier in a worker of its own: loading TensorFlow.js and the model, and
// each classification with the decoding of its picture, happen off the window's thread.
import { dataUrlParts, decodeBitmap } from '@/workers/pictures'
import { serve } from '@/workers/protocol'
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

const UNREADABLE = 'The picture could not be read.'

let classifier: ImageClassifier | undefined

serve<ClassifierRequest, ClassifierFacts>(
  async () => {
    // The page's address, not the worker script's, anchors the model's absolute path.
    classifier = await createClassifier(new URL('/models/image-classifier/model.json', self.location.href).href)
    return { backend: classifier.backend, simd: await wasmSimd() }
  },
  async (request) => {
    if (request.kind === 'tensors') return { value: liveTensors() }
    const picture = dataUrlParts(request.dataUrl)
    const bitmap = picture && (await decodeBitmap(picture.bytes, picture.mediaType))
    if (!bitmap) throw new Error(UNREADABLE)
    try {
      return { value: classifier!.classify(bitmap) }
    } finally {
      bitmap.close()
    }
  },
)
