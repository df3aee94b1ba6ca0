// The image classifier on TensorFlow.js: the graph model from the app's own assets, run on the
// WebAssembly backend (SIMD when the engine has it) whose binaries are part of the bundle, so
// nothing is fetched from the network. Loaded lazily: the quick window stays light until then.
import * as tf from '@tensorflow/tfjs-core'
import '@tensorflow/tfjs-backend-cpu'
import { setWasmPaths } from '@tensorflow/tfjs-backend-wasm'
import { loadGraphModel, type GraphModel } from '@tensorflow/tfjs-converter'
import wasmPlainUrl from '@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm.wasm?url'
import wasmSimdUrl from '@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm-simd.wasm?url'
import { CLASSIFIER_CLASSES, INPUT_SIZE, rankClasses, type Classification } from './classes'
import { inputRows, sampleInput, type RgbaRows } from './sample'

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
    // The map must name all three binaries; the threaded one is never loaded with threads off,
    // so it points at the SIMD file instead of adding an unused binary to the bundle.
    setWasmPaths({
      'tfjs-backend-wasm.wasm': wasmPlainUrl,
      'tfjs-backend-wasm-simd.wasm': wasmSimdUrl,
      'tfjs-backend-wasm-threaded-simd.wasm': wasmSimdUrl,
    })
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

function isRaw(pixels: ClassifierPixels): pixels is ImageData | { data: Uint8Array | Uint8ClampedArray; width: number; height: number } {
  return 'data' in pixels
}

let scratch: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null = null

/** A canvas to read rows on: off-screen where the engine has one (always in a worker), else the page's. */
function scratchContext(): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(1, 1).getContext('2d', { willReadFrequently: true })
  return document.createElement('canvas').getContext('2d', { willReadFrequently: true })
}

/**
 * Reads only the picture rows the model input samples: contiguous runs of them are copied one
 * to one onto a canvas as wide as the picture and read back once. A 1920 x 1080 screenshot
 * needs about 250 of its rows, and nothing of the picture is scaled on the way.
 */
function readRows(source: CanvasImageSource, height: number, width: number): RgbaRows {
  const rows = inputRows(height, width)
  if (rows.length === 0) return { data: new Uint8ClampedArray(0), width, height, rows }
  scratch ??= scratchContext()
  if (!scratch) throw new Error('The picture could not be read.')
  const canvas = scratch.canvas
  canvas.width = width
  canvas.height = rows.length
  scratch.imageSmoothingEnabled = false
  scratch.clearRect(0, 0, width, rows.length)
  for (let i = 0; i < rows.length; ) {
    let run = 1
    while (i + run < rows.length && rows[i + run] === rows[i] + run) run++
    scratch.drawImage(source, 0, rows[i], width, run, 0, i, width, run)
    i += run
  }
  const { data } = scratch.getImageData(0, 0, width, rows.length)
  // keep the canvas small between classifications
  canvas.width = 1
  canvas.height = 1
  return { data, width, height, rows }
}

/**
 * The model input for one picture: RGB with alpha dropped, v / 127.5 - 1, the centred square
 * crop box cut out and resized to 224 x 224 bilinearly in one step, mid-grey (0) outside the
 * picture. The caller owns the returned tensor.
 */
export function prepareInput(pixels: ClassifierPixels): tf.Tensor4D {
  const [height, width] = pixelSize(pixels)
  if (!(height > 0 && width > 0)) throw new Error('The picture is empty and cannot be classified.')
  const rgba = isRaw(pixels) ? { data: pixels.data, width, height } : readRows(pixels, height, width)
  return tf.tensor4d(sampleInput(rgba), [1, INPUT_SIZE, INPUT_SIZE, 3])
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
  // The warm-up run also checks that the model answers one score per class.
  const classes = tf.tidy(() => {
    const warm = model.execute({ img: tf.zeros([1, INPUT_SIZE, INPUT_SIZE, 3]) }, 'Identity:0') as tf.Tensor
    warm.dataSync()
    return warm.shape[1]
  })
  if (classes !== CLASSIFIER_CLASSES.length) {
    model.dispose()
    throw new Error(`The image classifier model has ${classes} outputs instead of ${CLASSIFIER_CLASSES.length}.`)
  }
  return new GraphClassifier(model, backend)
}

/** Whether the engine runs WebAssembly SIMD, so that the backend loads its SIMD binary. */
export async function wasmSimd(): Promise<boolean> {
  return (await tf.env().getAsync('WASM_HAS_SIMD_SUPPORT')) === true
}

/** Live tensor count, for checks that a classification leaves nothing behind. */
export function liveTensors(): number {
  return tf.memory().numTensors
}
