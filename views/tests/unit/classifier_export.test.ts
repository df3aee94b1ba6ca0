// @vitest-environment node
// The classifier exporter writes TensorFlow.js graph models without TensorFlow. This runs it on
// a small random MobileNetV2 (made by torch at test time) and checks that TensorFlow.js, reading
// the files, gives the probabilities torch gave for the same inputs.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import * as tf from '@tensorflow/tfjs-core'
import '@tensorflow/tfjs-backend-cpu'
import { loadGraphModel, type GraphModel } from '@tensorflow/tfjs-converter'

const TOOLS = resolve(import.meta.dirname, '../../../tools/classifier')
const PYTHON = '/usr/bin/python3'
let folder = ''
let expected: { size: number; count: number; probabilities: number[][]; reimported: number[][]; recalibrated: number[][] }

async function loadFolder(dir: string): Promise<GraphModel> {
  const doc = JSON.parse(readFileSync(join(dir, 'model.json'), 'utf8'))
  const manifest = doc.weightsManifest[0]
  const blob = Buffer.concat(manifest.paths.map((p: string) => readFileSync(join(dir, p))))
  return loadGraphModel({
    load: async () => ({
      modelTopology: doc.modelTopology,
      format: doc.format,
      signature: doc.signature,
      weightSpecs: manifest.weights,
      weightData: blob.buffer.slice(blob.byteOffset, blob.byteOffset + blob.byteLength),
    }),
  })
}

beforeAll(async () => {
  await tf.setBackend('cpu')
  folder = mkdtempSync(join(tmpdir(), 'lumecta-export-'))
  execFileSync(PYTHON, [join(TOOLS, 'tiny_export.py'), folder], { stdio: ['ignore', 'ignore', 'inherit'] })
  expected = JSON.parse(readFileSync(join(folder, 'expected.json'), 'utf8'))
}, 600_000)

afterAll(() => {
  if (folder) rmSync(folder, { recursive: true, force: true })
})

describe('graph-model exporter', () => {
  it('TensorFlow.js reading the export gives torch probabilities within 1e-3', async () => {
    const model = await loadFolder(folder)
    const raw = readFileSync(join(folder, 'inputs.bin'))
    const values = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.byteLength))
    const { size, count, probabilities } = expected
    for (let i = 0; i < count; i++) {
      const x = tf.tensor4d(values.subarray(i * size * size * 3, (i + 1) * size * size * 3), [1, size, size, 3])
      const y = model.execute({ img: x }, 'Identity:0') as tf.Tensor
      const got = Array.from(y.dataSync())
      tf.dispose([x, y])
      expect(got).toHaveLength(7)
      got.forEach((p, k) => expect(Math.abs(p - probabilities[i][k])).toBeLessThan(1e-3))
    }
    model.dispose()
  }, 300_000)

  it('read back into torch, the export computes what it computed, also after batch norms are measured again', () => {
    // Training on from a shipped model starts from these weights: a wrong layout or a lost bias
    // here would start it from another function.
    const { probabilities, reimported, recalibrated } = expected
    for (const got of [reimported, recalibrated]) {
      expect(got).toHaveLength(probabilities.length)
      got.forEach((row: number[], i: number) => row.forEach((p, k) => expect(Math.abs(p - probabilities[i][k])).toBeLessThan(1e-3)))
    }
  })

  it('writes the graph the app expects: input img, output Identity named dense, uint16 weights', () => {
    const doc = JSON.parse(readFileSync(join(folder, 'model.json'), 'utf8'))
    expect(doc.format).toBe('graph-model')
    expect(doc.signature.inputs.img.name).toBe('img:0')
    expect(doc.signature.outputs.dense.name).toBe('Identity:0')
    expect(doc.modelTopology.versions.producer).toBeGreaterThan(0)
    const weights = doc.weightsManifest[0].weights as { dtype: string; quantization?: { dtype: string } }[]
    expect(weights.every((w) => w.dtype === 'int32' || w.quantization?.dtype === 'uint16')).toBe(true)
  })
})

describe('shipped model files', () => {
  const shipped = resolve(import.meta.dirname, '../../public/models/image-classifier')
  it('are a graph model in two shards, the first exactly 4 MiB, holding every listed weight', () => {
    const doc = JSON.parse(readFileSync(join(shipped, 'model.json'), 'utf8'))
    const manifest = doc.weightsManifest[0]
    expect(manifest.paths).toEqual(['group1-shard1of2.bin', 'group1-shard2of2.bin'])
    expect(statSync(join(shipped, 'group1-shard1of2.bin')).size).toBe(4_194_304)
    const total = manifest.paths.reduce((n: number, p: string) => n + statSync(join(shipped, p)).size, 0)
    const needed = manifest.weights.reduce(
      (n: number, w: { shape: number[]; dtype: string }) =>
        n + w.shape.reduce((a, b) => a * b, 1) * (w.dtype === 'int32' ? 4 : 2),
      0,
    )
    expect(total).toBe(needed)
    expect(doc.signature.outputs.dense.tensorShape.dim.map((d: { size: string }) => d.size)).toEqual(['-1', '7'])
  })
})
