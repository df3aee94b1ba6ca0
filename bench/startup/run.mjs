// Start-up time, memory and bridge round trip of the app against a bare WebKitGTK
// host that opens the same entry page in three related views. Runs alternate
// between the two so that a busy machine affects both alike.
import { spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { App, BUILD, BINARY, makeHome, sleep } from '../../tests/e2e/harness.mjs'
import { commOf, descendants, median, pssOfMiB } from '../lib/proc.mjs'

const RUNS = Number(process.env.RUNS ?? 5)
const BARE = join(BUILD, 'bench/bare_webkit_host')


/**
 * Starts a program, waits for the line that reports its page load (on its output,
 * or in `logFile` when given), measures PSS after it settles.
 */
function measure(command, args, env, pattern, logFile) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
    let text = ''
    let done = false
    let poll
    if (logFile)
      poll = setInterval(() => {
        try {
          onData(readFileSync(logFile, 'utf8').slice(text.length))
        } catch {
          // Not written yet.
        }
      }, 20)
    const onData = async (chunk) => {
      text += chunk
      const match = text.match(pattern)
      if (!match || done) return
      done = true
      clearInterval(poll)
      await sleep(2000)
      const pids = descendants(child.pid)
      const of = (name) => pssOfMiB(pids.filter((pid) => commOf(pid).startsWith(name)))
      const parts = { ui: pssOfMiB([child.pid]), web: of('WebKitWebProces'), network: of('WebKitNetworkPr') }
      const all = pssOfMiB(pids)
      child.kill('SIGKILL')
      resolve({ startMs: Number(match[1]), pssMiB: all, parts: { ...parts, other: all - parts.ui - parts.web - parts.network } })
    }
    child.stdout.on('data', onData)
    child.stderr.on('data', onData)
    setTimeout(() => {
      if (!done) {
        clearInterval(poll)
        child.kill('SIGKILL')
        reject(new Error(`${command} did not report a page load: ${text.slice(-500)}`))
      }
    }, 60000)
  })
}

async function appBridge() {
  const app = await App.start({ args: ['--hidden'] })
  try {
    await app.inWindow('main')
    return await app.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        (async () => {
          const ipc = window.webkit.messageHandlers.ipc
          const perCall = []
          for (let batch = 0; batch < 20; batch++) {
            const start = performance.now()
            for (let i = 0; i < 50; i++) await ipc.postMessage({ cmd: 'g_read', args: { key: 'capturing' }, label: 'main' })
            perCall.push((performance.now() - start) / 50)
          }
          perCall.sort((a, b) => a - b)
          return perCall[10]
        })().then(done)`,
      args: [],
    })
  } finally {
    await app.stop()
  }
}

function bareBridge() {
  return new Promise((resolve, reject) => {
    const child = spawn(BARE, ['--bridge-bench'], { stdio: ['ignore', 'pipe', 'inherit'] })
    let text = ''
    child.stdout.on('data', (d) => (text += d))
    child.on('exit', () => {
      const match = text.match(/bridge ([\d.]+)/)
      match ? resolve(Number(match[1])) : reject(new Error(`bare bridge bench failed: ${text}`))
    })
  })
}

const app = { startMs: [], pssMiB: [], bridgeMs: [], parts: [] }
const bare = { startMs: [], pssMiB: [], bridgeMs: [], parts: [] }
// The bare host leaves the engine's sandbox at its default (off); the app turns it on
// wherever it can start. The same host with the sandbox forced on shows what the
// sandbox itself costs, for reference beside the goals (which compare with the plain host).
const sandboxedBare = { startMs: [], pssMiB: [] }
for (let i = 0; i < RUNS; i++) {
  const home = makeHome()
  const a = await measure(BINARY, [], home.env, /main page loaded (\d+) ms after start/, join(home.configDir, 'logs/lumecta.log'))
  const b = await measure(BARE, [], makeHome().env, /loaded ([\d.]+)/)
  const s = await measure(BARE, [], { ...makeHome().env, WEBKIT_FORCE_SANDBOX: '1' }, /loaded ([\d.]+)/)
  sandboxedBare.startMs.push(s.startMs)
  sandboxedBare.pssMiB.push(s.pssMiB)
  app.startMs.push(a.startMs)
  app.pssMiB.push(a.pssMiB)
  bare.startMs.push(b.startMs)
  bare.pssMiB.push(b.pssMiB)
  app.parts.push(a.parts)
  bare.parts.push(b.parts)
  app.bridgeMs.push(await appBridge())
  bare.bridgeMs.push(await bareBridge())
}

const rows = [
  ['start-up to main page loaded (ms)', median(app.startMs), median(bare.startMs), 1.1],
  ['PSS of all processes, three windows (MiB)', median(app.pssMiB), median(bare.pssMiB), 0.92],
  ['bridge round trip, median of batches (ms)', median(app.bridgeMs), median(bare.bridgeMs), 1.1],
]
console.log(`startup benchmark: ${RUNS} alternating runs, medians`)
for (const [what, ours, base, goal] of rows) {
  const ratio = ours / base
  console.log(
    `${what.padEnd(44)} app ${ours.toFixed(3).padStart(9)}  bare ${base.toFixed(3).padStart(9)}  ratio ${ratio.toFixed(2)}  goal <= ${goal}  ${ratio <= goal ? 'met' : 'NOT met'}`,
  )
}
// A tray app's idle memory is what its users notice, whatever the bare host needs.
const PSS_LIMIT_MIB = 280
const pss = median(app.pssMiB)
console.log(`${'PSS of all processes, three windows (MiB)'.padEnd(44)} app ${pss.toFixed(3).padStart(9)}  goal <= ${PSS_LIMIT_MIB}  ${pss <= PSS_LIMIT_MIB ? 'met' : 'NOT met'}`)
// Where the memory is: the UI process, the web process, the network process and any
// other helper (the sandbox's), medians per process.
const partsOf = (runs) =>
  ['ui', 'web', 'network', 'other'].map((name) => `${name} ${median(runs.map((r) => r[name])).toFixed(1)}`).join(', ')
console.log(`  PSS per process (MiB): app ${partsOf(app.parts)}; bare ${partsOf(bare.parts)}`)
const startVsSandboxed = median(app.startMs) / median(sandboxedBare.startMs)
console.log(
  `  for reference, bare host with the sandbox on: start-up ${median(sandboxedBare.startMs).toFixed(1)} ms (app ratio ${startVsSandboxed.toFixed(2)}), ` +
    `PSS ${median(sandboxedBare.pssMiB).toFixed(1)} MiB (app ratio ${(median(app.pssMiB) / median(sandboxedBare.pssMiB)).toFixed(2)})`,
)
