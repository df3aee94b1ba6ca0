// The image classifier on TensorFlow.js: the graph model from the app's own assets, run on the
// WebAssembly backend (SIMD when the engine has it) whose binaries are part of the bundle, so
// nothing is fetched from the network. Loaded lazily: the quick window stays light until then.
import * as tf from '@tensorflow/tfjs-core'
import '@tensorflow/tfjs-backend-cpu'
import { setWasmPaths } from '@tensorflow/tfjs-backend-wasm'
import { loadGraphModel, type GraphModel } from '@tensorflow/tfjs-converter'
import wasmPlainUrl from '@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm.wasm?url'
import wasmSimdUrl from '@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm-simd.wasm?url'
import { CLASSIFIER_CLASSES, INPUT_SIZE, cropBox, rankClasses, type Classification } from './classes'

/** Pixels the classifier reads: a decoded picture element, a canvas, a bitmap or raw RGBA. */
export type ClassifierPixels =
  | HTMLImageElement
  | HTMLCanvasElement
  | ImageBitmap
  | ImageData
  | { data: Uint8Array | Uint8ClampedArray; width: number; height: number }

export interface ImageClassifier {
  /** The TensorFlow.js backend the model runs on ('wasm', or 'cpu' where WebAssembly is unavailable). */
  readonly backend: string
  /** Classifies one picture; synchronous, every intermediate tensor released. */
  classify(pixels: ClassifierPixels): Classification
}

let backendReady: Promise<string> | null = null

/** Picks the WebAssembly backend once per page, falling back to plain JavaScript. */
export function initBackend(): Promise<string> {
  backendReady ??= (async () => {
    // Threads would need a cross-origin isolated page, which the app's pages are not.
    tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false)
    setWasmPaths({ 'tfjs-backend-wasm.wasm': wasmPlainUrl, 'tfjs-backend-wasm-simd.wasm': wasmSimdUrl })
    let ok = false
    try {
      ok = await tf.setBackend('wasm')
    } catch {
      ok = false
    }
    if (!ok) await tf.setBackend('cpu')
    await tf.ready()
    return tf.getBackend()
  })()
  return backendReady
}

function pixelSize(pixels: ClassifierPixels): [number, number] {
  if (typeof HTMLImageElement !== 'undefined' && pixels instanceof HTMLImageElement) {
    return [pixels.naturalHeight, pixels.naturalWidth]
  }
  return [pixels.height, pixels.width]
}

/**
 * The model input for one picture: RGB with alpha dropped, v / 127.5 - 1, the centred square
 * crop box cut out and resized to 224 x 224 bilinearly in one step, mid-grey (0) outside the
 * picture. The caller owns the returned tensor.
 */
export function prepareInput(pixels: ClassifierPixels): tf.Tensor4D {
  const [height, width] = pixelSize(pixels)
  if (!(height > 0 && width > 0)) throw new Error('The picture is empty and cannot be classified.')
  return tf.tidy(() => {
    const rgb = tf.browser.fromPixels(pixels as Parameters<typeof tf.browser.fromPixels>[0], 3)
    const normalised = tf.sub(tf.div(tf.cast(rgb, 'float32'), 127.5), 1)
    const batch = tf.expandDims(normalised, 0) as tf.Tensor4D
    return tf.image.cropAndResize(batch, [cropBox(height, width)], [0], [INPUT_SIZE, INPUT_SIZE], 'bilinear', 0)
  })
}

class GraphClassifier implements ImageClassifier {
  constructor(
    private readonly model: GraphModel,
    readonly backend: string,
  ) {}

  classify(pixels: ClassifierPixels): Classification {
    const output = tf.tidy(() => {
      const input = prepareInput(pixels)
      return this.model.execute({ img: input }, 'Identity:0') as tf.Tensor
    })
    try {
      return rankClasses(Array.from(output.dataSync()).slice(0, CLASSIFIER_CLASSES.length))
    } finally {
      output.dispose()
    }
  }
}

/** Loads the graph model and runs it once on a blank input, so the first real picture is quick. */
export async function createClassifier(modelUrl: string): Promise<ImageClassifier> {
  const backend = await initBackend()
  const model = await loadGraphModel(modelUrl)
  const outputs = model.outputs
  const classes = outputs[0]?.shape?.[1]
  if (classes !== CLASSIFIER_CLASSES.length) {
    model.dispose()
    throw new Error(`The image classifier model has ${classes} outputs instead of ${CLASSIFIER_CLASSES.length}.`)
  }
  tf.tidy(() => {
    const warm = model.execute({ img: tf.zeros([1, INPUT_SIZE, INPUT_SIZE, 3]) }, 'Identity:0') as tf.Tensor
    warm.dataSync()
  })
  return new GraphClassifier(model, backend)
}

/** Live tensor count, for checks that a classification leaves nothing behind. */
export function liveTensors(): number {
  return tf.memory().numTensors
}
