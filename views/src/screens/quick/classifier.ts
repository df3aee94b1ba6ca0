// The image classifier: which of seven kinds a picture shows, so that one shortcut
// press leads to the right recognition. The graph model ships in the bundle under
// /models/image-classifier/; its runtime (TensorFlow.js on WebAssembly, else on plain
// JavaScript) loads on the quick window's first picture, once, never at window start.
import wasmPlainUrl from '@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm.wasm?url'
import wasmSimdUrl from '@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm-simd.wasm?url'
import { imagePixels } from './image'
import { loadOnce } from './lazy'

export const MODEL_URL = '/models/image-classifier/model.json'

/** The model's classes by output index. */
export const CLASSIFIER_LABELS = ['barcode', 'idcardbg', 'idcardfg', 'latex', 'qrcode', 'table', 'text'] as const

export interface Classification {
  labels: string[]
  scores: number[]
}

/** The crop box, relative to the picture, of the centred square whose side is the picture's longer side. */
export function cropBox(width: number, height: number): [number, number, number, number] {
  if (width > height) {
    const c = Math.ceil(0.5 * (height - width))
    return [c / height, 0, (c + width) / height, 1]
  }
  const c = Math.ceil(0.5 * (width - height))
  return [0, c / width, 1, (c + height) / width]
}

/** Class names and scores by falling score; equal scores keep the class-list order. */
export function rankScores(scores: ArrayLike<number>): Classification {
  const order = Array.from(scores, (score, index) => ({ score, index }))
  order.sort((a, b) => b.score - a.score || a.index - b.index)
  return { labels: order.map((o) => CLASSIFIER_LABELS[o.index]), scores: order.map((o) => o.score) }
}

type Tf = typeof import('@tensorflow/tfjs-core')
type Tensor = import('@tensorflow/tfjs-core').Tensor
type Tensor4D = import('@tensorflow/tfjs-core').Tensor4D
type GraphModel = import('@tensorflow/tfjs-converter').GraphModel

const loadRuntime = loadOnce('classifier runtime', async (): Promise<Tf> => {
  const tf = await import('@tensorflow/tfjs-core')
  await import('@tensorflow/tfjs-backend-cpu')
  try {
    const wasm = await import('@tensorflow/tfjs-backend-wasm')
    wasm.setWasmPaths({
      'tfjs-backend-wasm.wasm': wasmPlainUrl,
      'tfjs-backend-wasm-simd.wasm': wasmSimdUrl,
      // Threads need cross-origin isolation, which the app's pages do not have.
      'tfjs-backend-wasm-threaded-simd.wasm': wasmSimdUrl,
    })
    if (!(await tf.setBackend('wasm'))) throw new Error('the WebAssembly backend did not start')
  } catch (error) {
    console.debug('quick: classifier falls back to the JavaScript backend', error)
    await tf.setBackend('cpu')
  }
  await tf.ready()
  return tf
})

/** Loads the model once per window; a failed load is tried again on the next picture. */
export const loadClassifier = loadOnce('classifier model', async () => {
  const tf = await loadRuntime()
  const { loadGraphModel } = await import('@tensorflow/tfjs-converter')
  const model: GraphModel = await loadGraphModel(MODEL_URL)
  // One warm-up run, so that the first real picture does not pay for shader and kernel set-up.
  tf.tidy(() => {
    model.execute(tf.zeros([1, 224, 224, 3]))
  })
  return { tf, model }
})

/** Classifies a decoded picture. Fails when the model could not be loaded or the picture cannot be read. */
export async function classify(image: HTMLImageElement): Promise<Classification> {
  const { tf, model } = await loadClassifier()
  const width = image.naturalWidth
  const height = image.naturalHeight
  if (!width || !height) throw new Error('Failed to load the image.')
  const started = performance.now()
  const scores = tf.tidy(() => {
    const pixels = browserPixels(tf, image)
    const normalised = tf.sub(tf.div(tf.cast(pixels, 'float32'), 127.5), 1)
    // Outside the picture the box samples 0, mid-grey after the normalisation above.
    const input = tf.image.cropAndResize(tf.expandDims(normalised, 0) as Tensor4D, [cropBox(width, height)], [0], [224, 224], 'bilinear', 0)
    return (model.execute({ img: input }) as Tensor).dataSync()
  })
  console.debug(`quick: classified in ${Math.round(performance.now() - started)} ms`)
  return rankScores(scores)
}

function browserPixels(tf: Tf, image: HTMLImageElement) {
  const { data, width, height } = imagePixels(image)
  const rgb = new Int32Array((data.length / 4) * 3)
  for (let i = 0, j = 0; i < data.length; i += 4, j += 3) {
    rgb[j] = data[i]
    rgb[j + 1] = data[i + 1]
    rgb[j + 2] = data[i + 2]
  }
  return tf.tensor3d(rgb, [height, width, 3], 'int32')
}
