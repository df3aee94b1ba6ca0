import { beforeAll, describe, expect, it } from 'vitest'
import * as tf from '@tensorflow/tfjs-core'
import '@tensorflow/tfjs-backend-cpu'
import { CLASSIFIER_CLASSES, cropBox, quickClass, rankClasses } from '@/classifier'
import { prepareInput } from '@/classifier/runtime'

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
