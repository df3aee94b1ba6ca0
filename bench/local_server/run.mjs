// The local recognition server and the command line, measured as a user runs them, on
// 1920 × 1080 screenshots of a document window (screenshot.py):
// - server: the app started with the server switched on; 4 clients send a screenshot
//   each, and their next one as soon as the last is answered. Requests per second over
//   the run, and p50 and p99 of the time from sending to the whole answer. The first
//   request of the app, which loads the engine, is timed on its own before.
// - command line: `lumecta --ocr` over the screenshots in one run, per picture, against
//   the `tesseract` command on the same pictures, run once per picture as a script does;
//   goal: the command line is faster per picture.
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { BINARY, freePort, homeWithSettings, sleep } from '../../tests/e2e/harness.mjs'

const CLIENTS = 4
const REQUESTS = Number(process.env.REQUESTS ?? 24)
const PICTURES = Number(process.env.PICTURES ?? 6)

const folder = mkdtempSync(join(tmpdir(), 'lumecta-bench-local-server-'))
execFileSync('/usr/bin/python3', [join(import.meta.dirname, 'screenshot.py'), folder, String(PICTURES)])
const files = Array.from({ length: PICTURES }, (_, i) => join(folder, `screen_${String(i).padStart(2, '0')}.png`))
const bodies = files.map((file) => JSON.stringify({ image: readFileSync(file).toString('base64'), lang: 'en-US' }))

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]
}
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')

let busyAnswers = 0

// One picture as a script sends it: a "busy" answer is sent again after the Retry-After
// the server names, and the time counts from the first try to the whole answer.
async function post(port, body) {
  const start = performance.now()
  for (;;) {
    const response = await fetch(`http://127.0.0.1:${port}/api/ocr`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body,
    })
    const reply = await response.json()
    if (response.status === 503 && response.headers.get('Retry-After')) {
      busyAnswers++
      await sleep(Number(response.headers.get('Retry-After')) * 1000)
      continue
    }
    if (response.status !== 200) throw new Error(`HTTP ${response.status}: ${JSON.stringify(reply)}`)
    if (!reply.text) throw new Error('no text recognised')
    return performance.now() - start
  }
}

async function server() {
  const port = await freePort()
  const home = homeWithSettings({ should_offline: true, should_serve_local: true, serve_local_port: port })
  const app = spawn(BINARY, ['--hidden'], { env: { ...process.env, ...home.env }, stdio: 'ignore' })
  try {
    for (let i = 0; ; i++) {
      const up = await fetch(`http://127.0.0.1:${port}/api/health`).then((r) => r.ok, () => false)
      if (up) break
      if (i > 300) throw new Error('the server did not start')
      await sleep(100)
    }
    const first = await post(port, bodies[0])
    console.log(`server: first request (loads the engine) ${first.toFixed(0)} ms`)

    const times = []
    let next = 0
    const started = performance.now()
    await Promise.all(
      Array.from({ length: CLIENTS }, async () => {
        while (next < REQUESTS) {
          const body = bodies[next++ % bodies.length]
          times.push(await post(port, body))
        }
      }),
    )
    const seconds = (performance.now() - started) / 1000
    console.log(
      `server: ${REQUESTS} requests of a 1920x1080 screenshot from ${CLIENTS} clients: ` +
        `${(REQUESTS / seconds).toFixed(2)} requests/s, p50 ${percentile(times, 50).toFixed(0)} ms, ` +
        `p99 ${percentile(times, 99).toFixed(0)} ms, ${busyAnswers} "busy" answers sent again`,
    )
  } finally {
    app.kill('SIGTERM')
  }
}

function timed(command, args, env = {}) {
  return new Promise((resolve, reject) => {
    const start = performance.now()
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] })
    let out = ''
    child.stdout.on('data', (d) => (out += d))
    child.on('error', reject)
    child.on('close', (code) => resolve({ ms: performance.now() - start, code, out }))
  })
}

async function commandLine() {
  const { env } = homeWithSettings({})
  const ours = await timed(BINARY, ['--ocr', '--lang', 'en-US', ...files], env)
  if (ours.code !== 0) throw new Error(`lumecta --ocr exited with ${ours.code}`)
  let tesseract = 0
  for (const file of files) {
    const run = await timed('tesseract', [file, 'stdout', '-l', 'eng'])
    if (run.code !== 0) throw new Error(`tesseract exited with ${run.code}`)
    tesseract += run.ms
  }
  const perOurs = ours.ms / files.length
  const perTesseract = tesseract / files.length
  console.log(
    `command line: ${files.length} screenshots, lumecta --ocr ${perOurs.toFixed(0)} ms per picture (one run), ` +
      `tesseract ${perTesseract.toFixed(0)} ms per picture (a run each); goal: faster than tesseract ` +
      (perOurs < perTesseract ? 'MET' : 'NOT MET'),
  )
}

console.log(`load average before: ${load()}`)
await server()
await commandLine()
console.log(`load average after: ${load()}`)
