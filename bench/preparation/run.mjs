// Preparation of a 4000 x 3000 JPEG photograph (made with Pillow at start) in the real
// app's web view: decode, scale to 1440 x 1080 on white, encode at quality 0.6.
// Prints the median over several runs; goal: at most 250 ms.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { App, waitFor } from '../../tests/e2e/harness.mjs'
import { loadViews } from '../../tests/e2e/views_bundle.mjs'

const RUNS = Number(process.env.RUNS ?? 9)
const GOAL_MS = 250
const E2E = resolve(import.meta.dirname, '../../tests/e2e')

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

const dir = mkdtempSync(join(tmpdir(), 'lumecta-bench-preparation-'))
let app
try {
  execFileSync('/usr/bin/python3', [join(E2E, 'make_pictures.py'), dir, 'photo'])
  app = await App.start({ args: ['--hidden'] })
  await waitFor(() => app.exec('main', `return document.readyState === 'complete'`), { what: 'main page' })
  await loadViews(app, 'main')
  await app.inWindow('main')
  const reply = await app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      (async (path, runs) => {
        const { intake } = window.__lumectaViews
        const { dataUrl } = await intake.readPath(path)
        const times = []
        let size = ''
        for (let i = 0; i < runs + 1; i++) {
          const start = performance.now()
          const prepared = await intake.preparePicture(dataUrl)
          times.push(performance.now() - start)
          if (i === 0) {
            const image = new Image()
            image.src = prepared
            await image.decode()
            size = image.naturalWidth + ' x ' + image.naturalHeight + ', ' + prepared.length + ' characters'
          }
        }
        return { times: times.slice(1), size, source: dataUrl.length }
      })(arguments[0], arguments[1]).then(done, (e) => done({ error: String(e && e.message || e) }))`,
    args: [join(dir, 'photo.jpg'), RUNS],
  })
  if (reply.error) throw new Error(reply.error)
  const ms = median(reply.times)
  console.log(`picture preparation: 4000 x 3000 JPEG photograph (${reply.source} characters) -> ${reply.size}`)
  console.log(`  ${RUNS} runs after one warm-up (load average ${loadavg()[0].toFixed(1)}): ${reply.times.map((t) => t.toFixed(0)).join(', ')} ms`)
  console.log(`  median ${ms.toFixed(1)} ms (goal <= ${GOAL_MS} ms): ${ms <= GOAL_MS ? 'met' : 'NOT met'}`)
} finally {
  await app?.stop()
  rmSync(dir, { recursive: true, force: true })
}
