// The classifier's input sampling without TensorFlow.js: the centred square crop box cut out of
// the picture and resized to 224 x 224 with bilinear sampling in one step, as TensorFlow's
// crop-and-resize does it (box corners map to the centres of the first and last pixel), every
// sample outside the picture mid-grey. Only the pixels the 224 x 224 samples touch are read, so
// a large screenshot costs little more than a small one.
import { INPUT_SIZE, cropBox } from './classes'

/** Where the samples along one axis fall in a picture of `n` pixels along it. */
interface AxisSamples {
  /** pixel before the sample (floor) */
  lo: Int32Array
  /** pixel after the sample (ceil) */
  hi: Int32Array
  /** weight of `hi` */
  frac: Float32Array
  /** 0 where the sample lies outside the picture */
  inside: Uint8Array
}

/** How far, in pixels, rounding may carry a sample past the picture's edge. */
const EDGE = 1e-6

function axisSamples(start: number, end: number, n: number, size: number): AxisSamples {
  const lo = new Int32Array(size)
  const hi = new Int32Array(size)
  const frac = new Float32Array(size)
  const inside = new Uint8Array(size)
  const scale = size > 1 ? ((end - start) * (n - 1)) / (size - 1) : 0
  for (let i = 0; i < size; i++) {
    let at = size > 1 ? start * (n - 1) + i * scale : 0.5 * (start + end) * (n - 1)
    // A box edge on the picture's edge maps onto its first or last pixel exactly; rounding must
    // not push that sample out of the picture (it would turn a whole line of the input grey).
    if (at < 0 && at > -EDGE) at = 0
    if (at > n - 1 && at < n - 1 + EDGE) at = n - 1
    if (at < 0 || at > n - 1) continue
    inside[i] = 1
    lo[i] = Math.floor(at)
    hi[i] = Math.ceil(at)
    frac[i] = at - lo[i]
  }
  return { lo, hi, frac, inside }
}

/** The picture rows the model input reads, ascending and without repeats. */
export function inputRows(height: number, width: number, size = INPUT_SIZE): number[] {
  const [top, , bottom] = cropBox(height, width)
  const ys = axisSamples(top, bottom, height, size)
  const rows = new Set<number>()
  for (let i = 0; i < size; i++) {
    if (!ys.inside[i]) continue
    rows.add(ys.lo[i])
    rows.add(ys.hi[i])
  }
  return [...rows].sort((a, b) => a - b)
}

/** RGBA pixels, row after row; `rows` lists which picture rows they hold when not all of them. */
export interface RgbaRows {
  data: ArrayLike<number>
  /** the picture's width and height (not those of `data` when it holds only some rows) */
  width: number
  height: number
  /** picture row of each row in `data`, ascending; absent when `data` holds every row */
  rows?: readonly number[]
}

/**
 * The model input as size x size x 3 floats in [-1, 1]: RGB (alpha dropped), v / 127.5 - 1,
 * 0 outside the picture. Normalising after sampling gives the same values as before it, since
 * both steps are affine.
 */
export function sampleInput(pixels: RgbaRows, size = INPUT_SIZE): Float32Array {
  const { data, width, height } = pixels
  if (!(width > 0 && height > 0)) throw new Error('The picture is empty and cannot be classified.')
  const [top, left, bottom, right] = cropBox(height, width)
  const ys = axisSamples(top, bottom, height, size)
  const xs = axisSamples(left, right, width, size)
  // picture row -> row in data
  let rowAt: (y: number) => number = (y) => y
  if (pixels.rows) {
    const index = new Map<number, number>()
    pixels.rows.forEach((y, i) => index.set(y, i))
    rowAt = (y) => {
      const i = index.get(y)
      if (i === undefined) throw new Error(`Picture row ${y} was not read.`)
      return i
    }
  }
  if (data.length < (pixels.rows ? pixels.rows.length : height) * width * 4) {
    throw new Error('The picture has fewer pixels than its size says.')
  }
  // One element type for every caller keeps the loop below monomorphic (and fast) in the engine.
  const px =
    data instanceof Uint8Array
      ? data
      : data instanceof Uint8ClampedArray
        ? new Uint8Array(data.buffer, data.byteOffset, data.length)
        : Uint8Array.from(data)
  const out = new Float32Array(size * size * 3)
  for (let i = 0; i < size; i++) {
    if (!ys.inside[i]) continue
    const topRow = rowAt(ys.lo[i]) * width * 4
    const bottomRow = rowAt(ys.hi[i]) * width * 4
    const fy = ys.frac[i]
    for (let j = 0; j < size; j++) {
      if (!xs.inside[j]) continue
      const l = xs.lo[j] * 4
      const r = xs.hi[j] * 4
      const fx = xs.frac[j]
      let o = (i * size + j) * 3
      for (let c = 0; c < 3; c++, o++) {
        const tl = px[topRow + l + c]
        const tr = px[topRow + r + c]
        const bl = px[bottomRow + l + c]
        const br = px[bottomRow + r + c]
        const upper = tl + (tr - tl) * fx
        const lower = bl + (br - bl) * fx
        out[o] = (upper + (lower - upper) * fy) / 127.5 - 1
      }
    }
  }
  return out
}
