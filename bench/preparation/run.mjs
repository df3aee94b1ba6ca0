// Preparation of a 4000 x 3000 JPEG photograph (made with Pillow at start) in the real
// app's web view: decode, scale to 1440 x 1080 on white, encode at quality 0.6.
// Prints the median over several runs; goal: at most 250 ms.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { App, waitFor } from '../../tests/e2e/harness.mjs'
import { commOf, cpuMs, descendants, median } from '../lib/proc.mjs'

const RUNS = Number(process.env.RUNS ?? 9)
const GOAL_MS = 250
const E2E = resolve(import.meta.dirname, '../../tests/e2e')

const dir = mkdtempSync(join(tmpdir(), 'lumecta-bench-preparation-'))
let app
try {
  execFileSync('/usr/bin/python3', [join(E2E, 'make_pictures.py'), dir, 'photo'])
  app = await App.start({ args: ['--hidden'] })
  await waitFor(() => app.exec('main', `return document.readyState === 'complete'`), { what: 'main page' })
  await waitFor(() => app.exec('main', 'return !!window.__lumectaModules'), { what: "the app's modules" })
  await app.inWindow('main')
  const inPage = (body, args) =>
    app.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ error: String(e && e.message || e) }))`,
      args,
    })
  // One warm-up, which also reports what comes out.
  const first = await inPage(
    `const intake = await window.__lumectaModules.intake()
     window.__benchSource = (await intake.readPath(args[0])).dataUrl
     const prepared = await intake.preparePicture(window.__benchSource)
     const image = new Image()
     image.src = prepared
     await image.decode()
     return { size: image.naturalWidth + ' x ' + image.naturalHeight + ', ' + prepared.length + ' characters', source: window.__benchSource.length }`,
    [join(dir, 'photo.jpg')],
  )
  if (first.error) throw new Error(first.error)
  // On a shared machine the wall time includes waiting for a core; the web process's
  // CPU time over the runs does not, so both are shown.
  const webProcesses = descendants(app.pid).filter((pid) => commOf(pid) === 'WebKitWebProces')
  const cpuBefore = cpuMs(webProcesses)
  const reply = await inPage(
    `const intake = await window.__lumectaModules.intake()
     // Each run gets its own copy of the photograph (a JPEG comment with the run number
     // after the start marker), as each picture of a user is new: the engine keeps the
     // decoded picture of an address it has seen, so one address again would skip decoding.
     const source = window.__benchSource
     const base64 = source.slice(source.indexOf(',') + 1)
     const copies = []
     for (let i = 0; i < args[0]; i++) {
       const comment = 'run ' + i
       const segment = String.fromCharCode(0xff, 0xfe, 0, comment.length + 2) + comment
       const binary = atob(base64)
       copies.push('data:image/jpeg;base64,' + btoa(binary.slice(0, 2) + segment + binary.slice(2)))
     }
     const times = []
     for (let i = 0; i < args[0]; i++) {
       const start = performance.now()
       await intake.preparePicture(copies[i])
       times.push(performance.now() - start)
     }
     return times`,
    [RUNS],
  )
  if (reply.error) throw new Error(reply.error)
  const cpuPerRun = (cpuMs(webProcesses) - cpuBefore) / RUNS
  const ms = median(reply)
  console.log(`picture preparation: 4000 x 3000 JPEG photograph (${first.source} characters) -> ${first.size}`)
  console.log(`  ${RUNS} runs after one warm-up (load average ${loadavg()[0].toFixed(1)}): ${reply.map((t) => t.toFixed(0)).join(', ')} ms`)
  console.log(`  median wall time ${ms.toFixed(1)} ms (goal <= ${GOAL_MS} ms): ${ms <= GOAL_MS ? 'met' : 'NOT met'}`)
  console.log(`  web process CPU time ${cpuPerRun.toFixed(1)} ms per run (goal <= ${GOAL_MS} ms): ${cpuPerRun <= GOAL_MS ? 'met' : 'NOT met'}`)
} finally {
  await app?.stop()
  rmSync(dir, { recursive: true, force: true })
}
