// Image text screen figures: a 20-page PDF imported by drop (pages per second, peak PSS
// of the web process while it runs) and the time to re-sort 50 listed tiles.
import { readFileSync, readdirSync } from 'node:fs'
import { App, waitFor } from '../../tests/e2e/harness.mjs'
import { makePdf } from '../../tests/e2e/pdf_maker.mjs'

const GOALS = { pagesPerSecond: 2, peakPssMiB: 700, resortMs: 100 }

function webProcessPss(appPid) {
  // The web process is a child of the app; its PSS is what the pages cost.
  let best = 0
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (ppid !== appPid || !stat.includes('WebKitWebProces')) continue
      const kib = Number(readFileSync(`/proc/${entry}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)[1])
      best = Math.max(best, kib / 1024)
    } catch {
      // The process ended while we looked.
    }
  }
  return best
}

const app = await App.start()
const page = (script, args = []) => app.exec('main', script, args)
async function pageAsync(script, args = []) {
  await app.inWindow('main')
  return app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1]; (async () => { ${script} })().then(done, (e) => done({ failed: String(e) }))`,
    args,
  })
}
const DROP = `const dt = new DataTransfer(); for (const f of files) dt.items.add(f)
  document.querySelector('[data-testid=upload-board]').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }))`

try {
  await waitFor(() => page(`return !!document.querySelector('[data-testid=upload-board]')`), { timeout: 20000, what: 'the screen' })
  const texts = Array.from({ length: 20 }, (_, i) => `Benchmark page ${i + 1} of twenty`)
  const pdf = makePdf(texts).toString('base64')
  let peak = webProcessPss(app.pid)
  const sampler = setInterval(() => (peak = Math.max(peak, webProcessPss(app.pid))), 100)
  const started = performance.now()
  await pageAsync(`const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0))
    const files = [new File([bytes], 'bench.pdf', { type: 'application/pdf' })]; ${DROP}`, [pdf])
  await waitFor(() => page(`return document.querySelectorAll('.tile').length === 20 && !document.querySelector('[data-testid=pdf-spinner]')`), {
    timeout: 300000,
    interval: 50,
    what: '20 pages',
  })
  const seconds = (performance.now() - started) / 1000
  clearInterval(sampler)

  await page(`document.querySelector('[data-testid=remove-all]').click()`)
  await pageAsync(`const files = []
    for (let i = 0; i < 50; i++) {
      const c = document.createElement('canvas'); c.width = 160; c.height = 120
      const g = c.getContext('2d'); g.fillStyle = '#fff'; g.fillRect(0, 0, 160, 120); g.fillStyle = '#000'; g.font = '40px sans-serif'; g.fillText(String(i), 20, 70)
      files.push(new File([await new Promise((r) => c.toBlob(r, 'image/png'))], 'pic' + i + '.png', { type: 'image/png' }))
    } ${DROP}`)
  await waitFor(() => page(`return document.querySelectorAll('.tile').length === 50`), { timeout: 120000, what: '50 tiles' })
  const runs = []
  for (let i = 0; i < 10; i++) {
    const order = i % 2 ? 'asc' : 'desc'
    runs.push(
      await pageAsync(`const start = performance.now()
        document.querySelector('[data-testid=order-${order}]').click()
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
        const first = document.querySelector('.tile .tile-name').textContent
        if (first !== (arguments[0] === 'desc' ? 'pic49.png' : 'pic0.png')) throw new Error('not re-sorted: ' + first)
        return performance.now() - start`, [order]),
    )
  }
  const resort = [...runs].sort((a, b) => a - b)[runs.length >> 1]
  const rows = [
    ['PDF import, 20 pages (pages/s)', 20 / seconds, `>= ${GOALS.pagesPerSecond}`, 20 / seconds >= GOALS.pagesPerSecond],
    ['peak PSS of the web process during import (MiB)', peak, `<= ${GOALS.peakPssMiB}`, peak <= GOALS.peakPssMiB],
    ['re-sort 50 tiles, median of 10 (ms)', resort, `<= ${GOALS.resortMs}`, resort <= GOALS.resortMs],
  ]
  for (const [what, value, goal, met] of rows) console.log(`${what}: ${Number(value).toFixed(1)} (goal ${goal}: ${met ? 'met' : 'NOT met'})`)
} finally {
  await app.stop()
}
