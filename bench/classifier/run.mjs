// Loads the classifier in the quick window of the real app, then times classifications of a
// 1920 x 1080 screenshot-like picture, each from the JPEG the window hands to the
// classifier's worker to the labels back on the page.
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
        const runtime = await window.__lumectaModules.classifierRuntime()
        const t0 = performance.now()
        const model = await classifier.loadClassifier()
        const load = performance.now() - t0
        // A page of text and a table on a 1920 x 1080 canvas, encoded once as the quick window
        // hands it over: the classifier's worker decodes and classifies it on every call.
        const c = document.createElement('canvas'); c.width = 1920; c.height = 1080
        const g = c.getContext('2d'); g.fillStyle = '#fff'; g.fillRect(0, 0, 1920, 1080); g.fillStyle = '#222'
        g.font = '18px sans-serif'
        for (let y = 40; y < 1040; y += 28) g.fillText('The quick brown fox jumps over the lazy dog 0123456789 '.repeat(3), 30, y)
        const picture = c.toDataURL('image/jpeg', 0.6)
        await classifier.classifyImage(picture)
        const times = []
        let label = ''
        for (let i = 0; i < ${RUNS}; i++) {
          const s = performance.now(); label = (await classifier.classifyImage(picture)).labels[0]; times.push(performance.now() - s)
        }
        // the share of the input preparation (reading the sampled pixels, resampling), on the page
        await runtime.initBackend()
        const image = await classifier.decodePicture(picture)
        const prep = []
        for (let i = 0; i < ${RUNS}; i++) {
          const s = performance.now(); runtime.prepareInput(image).dispose(); prep.push(performance.now() - s)
        }
        const median = (t) => { t.sort((a, b) => a - b); return (t[${RUNS / 2 - 1}] + t[${RUNS / 2}]) / 2 }
        times.sort((a, b) => a - b)
        return { load, median: median(times), min: times[0], max: times[times.length - 1], prep: median(prep),
                 backend: model.backend, simd: model.simd, label }
      })().then(done, (e) => done({ error: String(e) }))`,
    args: [],
  })
  if (got.error) throw new Error(got.error)
  console.log(`classifier: model load ${got.load.toFixed(0)} ms (backend ${got.backend}, SIMD ${got.simd ? 'on' : 'off'})`)
  console.log(
    `classifier: 1920x1080 classification (decoding in the worker included) median ${got.median.toFixed(1)} ms of ${RUNS} ` +
      `(min ${got.min.toFixed(1)}, max ${got.max.toFixed(1)}; input preparation ${got.prep.toFixed(1)}; top label ${got.label}); ` +
      `goal <= ${GOAL_MS} ms: ${got.median <= GOAL_MS ? 'met' : 'NOT met'}`,
  )
} finally {
  await app.stop()
}
