import { beforeAll, describe, expect, it } from 'vitest'
import * as tf from '@tensorflow/tfjs-core'
import '@tensorflow/tfjs-backend-cpu'
import { CLASSIFIER_CLASSES, cropBox, quickClass, rankClasses } from '@/classifier'
import { prepareInput } from '@/classifier/runtime'
import { inputRows, sampleInput } from '@/classifier/sample'

beforeAll(async () => {
  await tf.setBackend('cpu')
})

/** A picture of one colour as raw RGBA pixels. */
function plain(width: number, height: number, rgba: [number, number, number, number]) {
  const data = new Uint8Array(width * height * 4)
  for (let i = 0; i < data.length; i += 4) data.set(rgba, i)
  return { data, width, height }
}

describe('crop box', () => {
  it.each([
    ['wide picture reaches above and below', 224, 448, [-0.5, 0, 1.5, 1]],
    ['tall picture reaches left and right', 448, 224, [0, -0.5, 1, 1.5]],
    ['square picture is the picture', 300, 300, [0, 0, 1, 1]],
    ['one pixel', 1, 1, [0, 0, 1, 1]],
    ['odd difference rounds the offset up', 100, 103, [-1 / 100, 0, 102 / 100, 1]],
    ['very wide strip', 50, 10000, [-99.5, 0, 100.5, 1]],
  ] as const)('%s', (_name, height, width, box) => {
    const got = cropBox(height, width)
    got.forEach((v, i) => expect(v).toBeCloseTo(box[i], 12))
  })
})

describe('model input', () => {
  // rows (or columns) of the 224 outputs whose samples fall outside the picture
  function greyLines(values: Float32Array | Int32Array | Uint8Array, along: 'rows' | 'columns') {
    const lines: number[] = []
    for (let a = 0; a < 224; a++) {
      let allGrey = true
      for (let b = 0; b < 224 && allGrey; b++) {
        const [y, x] = along === 'rows' ? [a, b] : [b, a]
        for (let c = 0; c < 3; c++) if (values[(y * 224 + x) * 3 + c] !== 0) allGrey = false
      }
      if (allGrey) lines.push(a)
    }
    return lines
  }

  it.each([
    ['a wide white picture gets mid-grey rows above and below', 448, 224, 'rows'],
    ['a tall white picture gets mid-grey columns left and right', 224, 448, 'columns'],
  ] as const)('%s', (_name, width, height, along) => {
    const before = tf.memory().numTensors
    const input = prepareInput(plain(width, height, [255, 255, 255, 255]))
    expect(input.shape).toEqual([1, 224, 224, 3])
    const values = input.dataSync()
    input.dispose()
    const expected = [...Array.from({ length: 56 }, (_, i) => i), ...Array.from({ length: 56 }, (_, i) => 168 + i)]
    expect(greyLines(values, along)).toEqual(expected)
    // the picture itself is white, i.e. 1 after normalising
    expect(values[(112 * 224 + 112) * 3]).toBeCloseTo(1, 6)
    expect(tf.memory().numTensors).toBe(before)
  })

  it.each([
    ['a 1920 x 1080 screenshot', 1920, 1080],
    ['a 1080 x 1920 portrait', 1080, 1920],
    ['a 58 x 58 square', 58, 58],
    ['a 32 x 20 picture', 32, 20],
  ])('%s keeps its edge pixels: the box edges sample the first and last pixel', (_name, width, height) => {
    // at these sizes the last sample position rounds a hair past the last pixel
    const v = sampleInput(plain(width, height, [255, 255, 255, 255]))
    const at = (y: number, x: number) => v[(y * 224 + x) * 3]
    if (width >= height) {
      expect([at(112, 0), at(112, 223)]).toEqual([1, 1])
    }
    if (height >= width) {
      expect([at(0, 112), at(223, 112)]).toEqual([1, 1])
    }
  })

  it('reads RGB, drops alpha and maps 0..255 onto -1..1', () => {
    const input = prepareInput(plain(3, 3, [0, 255, 51, 0]))
    const v = input.dataSync()
    input.dispose()
    expect(Array.from(v.slice(0, 3)).map((x) => Number(x.toFixed(5)))).toEqual([-1, 1, -0.6])
  })

  it('a square picture fills the whole input', () => {
    const input = prepareInput(plain(50, 50, [0, 0, 0, 255]))
    const v = input.dataSync()
    input.dispose()
    expect(v.every((x) => x === -1)).toBe(true)
  })

  it.each([
    ['no width', 0, 10],
    ['no height', 10, 0],
  ])('an empty picture (%s) is a clear error and leaves no tensor', (_name, width, height) => {
    const before = tf.memory().numTensors
    expect(() => prepareInput({ data: new Uint8Array(0), width, height })).toThrow(/empty/)
    expect(tf.memory().numTensors).toBe(before)
  })
})

describe('input sampling against TensorFlow crop-and-resize', () => {
  /** A noisy picture with sharp edges, so that any misplaced sample shows. */
  function noisy(width: number, height: number, seed: number) {
    const data = new Uint8Array(width * height * 4)
    let s = seed
    for (let i = 0; i < data.length; i++) {
      s = (s * 1103515245 + 12345) & 0x7fffffff
      data[i] = (s >> 8) & 255
    }
    return { data, width, height }
  }

  /** The input as TensorFlow's own crop-and-resize makes it from the whole picture. */
  function reference(p: { data: Uint8Array; width: number; height: number }): Float32Array {
    return tf.tidy(() => {
      const rgba = tf.tensor4d(Float32Array.from(p.data), [1, p.height, p.width, 4])
      const rgb = tf.slice(rgba, [0, 0, 0, 0], [1, p.height, p.width, 3])
      const box = cropBox(p.height, p.width)
      const resized = tf.image.cropAndResize(rgb as tf.Tensor4D, [box], [0], [224, 224], 'bilinear', 127.5)
      return tf.sub(tf.div(resized, 127.5), 1).dataSync() as Float32Array
    })
  }

  function maxDifference(a: Float32Array, b: Float32Array) {
    expect(a.length).toBe(b.length)
    let d = 0
    for (let i = 0; i < a.length; i++) d = Math.max(d, Math.abs(a[i] - b[i]))
    return d
  }

  it.each([
    ['a screenshot, wider than high', 640, 360],
    ['a phone photo, higher than wide', 150, 267],
    ['a square', 224, 224],
    ['a picture smaller than the input', 37, 19],
    ['one pixel', 1, 1],
    ['one row', 640, 1],
    ['a long thin strip', 5000, 25],
    ['a tall thin strip', 7, 900],
  ] as const)('%s (%i x %i) gives the same input', (_name, width, height) => {
    const p = noisy(width, height, width * 7 + height)
    // TensorFlow holds the crop box in 32-bit floats, which moves far-out samples by a hair:
    // 1e-3 is a tenth of one grey level.
    expect(maxDifference(sampleInput(p), reference(p))).toBeLessThan(1e-3)
  }, 60_000)

  it('reading only the sampled rows gives the same input as reading all of them', () => {
    const p = noisy(1920, 1080, 3)
    const rows = inputRows(1080, 1920)
    // a wide picture: only the rows inside the crop box's middle part, two per sample at most
    expect(rows.length).toBeLessThanOrEqual(2 * 224)
    expect(rows.length).toBeLessThan(1080 / 2)
    const part = new Uint8Array(rows.length * 1920 * 4)
    rows.forEach((y, i) => part.set(p.data.subarray(y * 1920 * 4, (y + 1) * 1920 * 4), i * 1920 * 4))
    expect(maxDifference(sampleInput({ data: part, width: 1920, height: 1080, rows }), sampleInput(p))).toBe(0)
  })

  it.each([
    ['fewer pixels than the size says', { data: new Uint8Array(10 * 4), width: 10, height: 10 }, /fewer pixels/],
    ['a row that was not read', { data: new Uint8Array(10 * 4), width: 10, height: 10, rows: [3] }, /row \d+ was not read/],
  ])('%s is a clear error', (_name, pixels, message) => {
    expect(() => sampleInput(pixels)).toThrow(message)
  })
})

describe('ranking', () => {
  it('orders by falling probability and keeps both lists aligned', () => {
    const p = [0.05, 0.1, 0.05, 0.3, 0.2, 0.1, 0.2]
    const r = rankClasses(p)
    expect(r.labels).toEqual(['latex', 'qrcode', 'text', 'idcardbg', 'table', 'barcode', 'idcardfg'])
    expect(r.scores).toEqual([0.3, 0.2, 0.2, 0.1, 0.1, 0.05, 0.05])
    expect(r.labels).toHaveLength(7)
    expect(r.scores.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 12)
  })

  it('equal probabilities keep the class-list order', () => {
    expect(rankClasses(Array(7).fill(1 / 7)).labels).toEqual([...CLASSIFIER_CLASSES])
    expect(rankClasses([0, 0.5, 0, 0, 0, 0, 0.5]).labels.slice(0, 2)).toEqual(['idcardbg', 'text'])
  })

  it('refuses a score list of the wrong length', () => {
    expect(() => rankClasses([1, 0])).toThrow(/2 scores/)
  })

  it.each([
    ['idcardfg', 'text'],
    ['idcardbg', 'text'],
    ['table', 'table'],
    ['barcode', 'barcode'],
  ] as const)('top label %s becomes the quick class %s', (top, quick) => {
    const rest = CLASSIFIER_CLASSES.filter((c) => c !== top)
    expect(quickClass({ labels: [top, ...rest], scores: [1, 0, 0, 0, 0, 0, 0] })).toBe(quick)
  })

  it('an empty label list becomes text', () => {
    expect(quickClass({ labels: [], scores: [] })).toBe('text')
  })
})
