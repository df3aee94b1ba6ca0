// The quick window's two speed goals, measured in the real app:
// - recognition overhead: from the screenshot event to the text on the clipboard,
//   minus the time the provider stand-in spends answering (it says so in a
//   Server-Timing header), for a 1920 × 1080 screenshot of text; goal: median at
//   most 150 ms;
// - decoding: time per QR and per 1-D picture of 1920 × 1080 in the web view, through
//   the app's own decoder (the picture file's bytes first, decoded in its worker); goal:
//   median at most 50 ms.
import { readFileSync } from 'node:fs'
import { sleep } from '../../tests/e2e/harness.mjs'
import { codePicture, instrumentBridge, setSetting, startQuickApp, startServices, wordsPicture } from '../../tests/e2e/quick_helpers.mjs'

const RUNS = Number(process.env.RUNS ?? 9)
// How long the window's picture workers stay after their last picture, read from the views'
// own source so the pause below always outlasts it.
const PICTURE_WORKER_IDLE_MS = Number(
  readFileSync(new URL('../../views/src/workers/client.ts', import.meta.url), 'utf8')
    .match(/PICTURE_WORKER_IDLE_MS = ([\d_]+)/)[1]
    .replaceAll('_', ''),
)
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}
const report = (name, value, goal) =>
  console.log(`${name}: median ${value.toFixed(1)} ms (goal <= ${goal} ms) ${value <= goal ? 'MET' : 'NOT MET'}`)

// One screenshot through the quick window, timed from the event to the clipboard write; the
// result is that time minus the provider stand-in's own time to answer.
async function timedRun(app, label) {
  // A new screenshot every run, as a user's are: the engine keeps a decoded picture for
  // an address it has seen, so sending the same one again would skip its decoding.
  const picture = await wordsPicture(app, [`The quick window reads ${label} of this text`, 'and this second line as well'])
  // Captures come seconds apart (a selection takes a person that long), so the window has
  // finished showing the last result and tidying up after it, as it has for a user.
  await sleep(1500)
  // The clock starts in the page as the event is delivered, the way the shell delivers
  // it; the time the test driver takes to hand the picture over is not the window's. The
  // same script waits in the page for the clipboard write, so the driver sends nothing to
  // the app while the run lasts.
  await app.inWindow('quick')
  const { t0, calls } = await app.wd('POST', '/execute/async', {
    script: `const [picture, done] = arguments
      window.__calls = []
      const t0 = performance.now()
      window.__answered = (entry) => {
        if (entry.cmd !== 'plugin:clipboard|write_text') return
        window.__answered = null
        done({ t0, calls: window.__calls })
      }
      window.__lumectaEmit('lumecta://screenshot', { data_url: picture })`,
    args: [picture],
  })
  const copied = calls.find((c) => c.cmd === 'plugin:clipboard|write_text')
  const provider = calls.find((c) => c.cmd === 'plugin:http|fetch' && !/\/api\//.test(c.url ?? ''))
  const total = copied.end - t0
  // What is taken off is the stand-in's own time to answer; the request's way there and
  // back (the bridge, the HTTP client, the upload) is the window's and stays in.
  const providerTime = provider?.answered ?? NaN
  const requestTime = provider ? provider.end - provider.start : NaN
  console.log(`  ${label}: total ${total.toFixed(1)} ms, provider answering ${providerTime.toFixed(1)} ms (request ${requestTime.toFixed(1)} ms)`)
  // Where the time went: every bridge call of the run, from and to, after the event.
  if (process.env.PHASES)
    for (const c of calls)
      console.log(`    ${c.cmd}${c.url ? ` ${new URL(c.url).pathname}` : ''}: ${(c.start - t0).toFixed(0)} -> ${((c.end ?? NaN) - t0).toFixed(0)} ms`)
  return total - providerTime
}

async function overhead(app) {
  await setSetting(app, 'should_pop_window', false)
  await instrumentBridge(app)
  // The first run loads the window's parts once; it is reported on its own.
  const first = await timedRun(app, 'run 0 (first picture)')
  const figures = []
  for (let i = 1; i <= RUNS; i++) figures.push(await timedRun(app, `run ${i}`))
  console.log(`quick recognition overhead of the first picture after start: ${first.toFixed(1)} ms`)
  report('quick recognition overhead (1920x1080 text screenshot, provider time excluded)', median(figures), 150)
  // A capture after a pause longer than the picture workers stay: they are started afresh,
  // as for a user who captures again a minute later.
  await sleep(PICTURE_WORKER_IDLE_MS + 5000)
  const rested = await timedRun(app, 'after a pause')
  console.log(`quick recognition overhead of a picture after ${(PICTURE_WORKER_IDLE_MS + 5000) / 1000} s without one: ${rested.toFixed(1)} ms`)
}

async function decoding(app) {
  for (const [kind, format, text] of [
    ['qrcode', 'QRCode', 'https://example.org/lumecta/quick?bench=1'],
    ['barcode', 'Code128', 'LUMECTA-BENCH-128'],
  ]) {
    const code = await codePicture(format, text)
    await app.inWindow('quick')
    const times = await app.wd('POST', '/execute/async', {
      script: `const [code, kind, runs, done] = arguments
        const image = new Image()
        image.onload = async () => {
          // A 1920 x 1080 screen with text around the code, as a screenshot would be; each
          // run gets its own (the run number in the text), so no run reuses a decoded picture.
          const screen = (run) => {
            const canvas = document.createElement('canvas')
            canvas.width = 1920; canvas.height = 1080
            const g = canvas.getContext('2d')
            g.fillStyle = '#fff'; g.fillRect(0, 0, 1920, 1080)
            g.fillStyle = '#333'; g.font = '32px sans-serif'
            for (let y = 60; y < 1080; y += 80) g.fillText('Some screen text around the code, run ' + run + ', line ' + y, 40, y)
            // The code sits whole inside the screen, right of the text, however wide it is.
            g.drawImage(image, Math.max(0, 1900 - image.naturalWidth), 300)
            return canvas.toDataURL('image/png')
          }
          const pictures = Array.from({ length: runs + 1 }, (_, run) => screen(run))
          const { decodeCode } = await window.__lumectaModules.quickCodes()
          const results = []
          await decodeCode(kind, pictures[runs])
          for (let i = 0; i < runs; i++) {
            const started = performance.now()
            const found = await decodeCode(kind, pictures[i])
            results.push({ ms: performance.now() - started, found })
          }
          done(results)
        }
        image.src = code`,
      args: [code, kind, RUNS],
    })
    const found = times.every((t) => (kind === 'qrcode' ? t.found?.data === text : t.found?.codeResult?.code === text))
    console.log(`  ${kind}: ${times.map((t) => t.ms.toFixed(1)).join(', ')} ms; decoded correctly: ${found}`)
    report(`decoding a 1920x1080 ${kind === 'qrcode' ? 'QR' : '1-D'} picture in the web view (from the data URL to the decoded text)`, median(times.map((t) => t.ms)), 50)
  }
}

const services = await startServices()
let app
try {
  app = await startQuickApp()
  // A user's first capture comes seconds after the app started, not at once.
  await sleep(3000)
  await overhead(app)
  await decoding(app)
} finally {
  await app?.stop()
  await services.stop()
}
