// Runs an exported graph model in TensorFlow.js under Node, the same runtime the app uses,
// and prints the probabilities for a file of float32 NHWC inputs as JSON.
//   node tfjs_predict.mjs MODEL_DIR INPUTS.bin COUNT
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const require = createRequire(join(here, '../../views/package.json'))
const tf = require('@tensorflow/tfjs-core')
require('@tensorflow/tfjs-backend-cpu')
const wasm = require('@tensorflow/tfjs-backend-wasm')
const { loadGraphModel } = require('@tensorflow/tfjs-converter')

export async function loadFromFolder(folder) {
  const doc = JSON.parse(readFileSync(join(folder, 'model.json'), 'utf8'))
  const manifest = doc.weightsManifest[0]
  const parts = manifest.paths.map((p) => readFileSync(join(folder, p)))
  const blob = Buffer.concat(parts)
  const weightData = blob.buffer.slice(blob.byteOffset, blob.byteOffset + blob.byteLength)
  return loadGraphModel({
    load: async () => ({
      modelTopology: doc.modelTopology,
      format: doc.format,
      generatedBy: doc.generatedBy,
      convertedBy: doc.convertedBy,
      signature: doc.signature,
      weightSpecs: manifest.weights,
      weightData,
    }),
  })
}

const [folder, inputs, countText] = process.argv.slice(2)
if (folder) {
  wasm.setWasmPaths(join(dirname(require.resolve('@tensorflow/tfjs-backend-wasm')), '/'))
  if (!(await tf.setBackend('wasm').catch(() => false))) await tf.setBackend('cpu')
  const model = await loadFromFolder(folder)
  const count = Number(countText)
  const raw = readFileSync(inputs)
  const values = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4)
  const side = Math.round(Math.sqrt(values.length / count / 3))
  const out = []
  for (let i = 0; i < count; i++) {
    const x = tf.tensor4d(values.subarray(i * side * side * 3, (i + 1) * side * side * 3), [1, side, side, 3])
    const y = model.execute({ img: x }, 'Identity:0')
    out.push(Array.from(y.dataSync()))
    tf.dispose([x, y])
  }
  process.stdout.write(JSON.stringify(out))
}
