// Loads the classifier in the quick window of the real app, then classifies a 1920 x 1080
// screenshot-like picture 20 times, as the window does: the JPEG data URL goes to the
// classifier's worker, which decodes it, samples the model input and runs the model.
// Two figures, each against the goal of 100 ms: the whole call as the user waits for it
// (from the data URL on the page to the labels back on the page, decoding included), and
// the classification alone (input sampling and the model), as the worker times it.
import { App, waitFor } from '../../tests/e2e/harness.mjs'

const GOAL_MS = 100
const RUNS = 20

const app = await App.start()
try {
  await waitFor(() => app.exec('quick', 'return !!window.__lumectaModules'), { what: 'quick window page', timeout: 30000 })
  await app.inWindow('quick')
  const got = await app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      (async () => {
        const classifier = await window.__lumectaModules.classifier()
        const t0 = performance.now()
        const model = await classifier.loadClassifier()
        const load = performance.now() - t0
        // A page of text on a 1920 x 1080 canvas, encoded once as the quick window hands a
        // prepared picture over: the worker decodes and classifies it on every call.
        const c = document.createElement('canvas'); c.width = 1920; c.height = 1080
        const g = c.getContext('2d'); g.fillStyle = '#fff'; g.fillRect(0, 0, 1920, 1080); g.fillStyle = '#222'
        g.font = '18px sans-serif'
        for (let y = 40; y < 1040; y += 28) g.fillText('The quick brown fox jumps over the lazy dog 0123456789 '.repeat(3), 30, y)
        const picture = c.toDataURL('image/jpeg', 0.6)
        const whole = [], decode = [], alone = []
        let label = ''
        // The first call after the model loaded is counted too: a user's first picture is one.
        for (let i = 0; i < ${RUNS}; i++) {
          const s = performance.now()
          const answer = await classifier.classifyImage(picture)
          whole.push(performance.now() - s)
          decode.push(answer.took.decodeMs)
          alone.push(answer.took.classifyMs)
          label = answer.labels[0]
        }
        const figures = (t) => {
          t.sort((a, b) => a - b)
          return { median: (t[${RUNS / 2 - 1}] + t[${RUNS / 2}]) / 2, min: t[0], max: t[t.length - 1] }
        }
        return { load, whole: figures(whole), decode: figures(decode), alone: figures(alone),
                 backend: model.backend, simd: model.simd, label }
      })().then(done, (e) => done({ error: String(e) }))`,
    args: [],
  })
  if (got.error) throw new Error(got.error)
  const line = (name, f) =>
    `classifier: ${name} median ${f.median.toFixed(1)} ms of ${RUNS} (min ${f.min.toFixed(1)}, max ${f.max.toFixed(1)})`
  const goal = (f) => `; goal <= ${GOAL_MS} ms: ${f.median <= GOAL_MS ? 'met' : 'NOT met'}`
  console.log(`classifier: model load ${got.load.toFixed(0)} ms (backend ${got.backend}, SIMD ${got.simd ? 'on' : 'off'})`)
  console.log(line('1920x1080 classification alone (input sampling and model, in the worker)', got.alone) + goal(got.alone))
  console.log(
    line('1920x1080 classification as the user waits for it (decoding in the worker included)', got.whole) +
      `; of which decoding median ${got.decode.median.toFixed(1)} ms; top label ${got.label}` +
      goal(got.whole),
  )
} finally {
  await app.stop()
}
