// Whether the app's memory comes back down after work, measured in the real app with
// the quick window's default settings: PSS of all the app's processes (and of its web
// process alone) when it has settled after start, then after each of two rounds of ten
// captures through the quick window, right after the round and after a minute of idle
// with the window closed again, as a user leaves it. Goals: after the idle minute PSS is
// below what it was right after the work and back near where it was at rest after start
// (at most 10 % above), and the second round leaves no more behind than the first (at
// most 5 % more): memory does not ratchet up with use.
import { sleep } from '../../tests/e2e/harness.mjs'
import { startQuickApp, startServices, wordsPicture } from '../../tests/e2e/quick_helpers.mjs'
import { commOf, descendants, pssOfMiB } from '../lib/proc.mjs'

const ROUNDS = 2
const CAPTURES_PER_ROUND = 10
const IDLE_MS = 60_000
const SETTLE_MS = 10_000

function memory(app) {
  const pids = descendants(app.pid)
  const web = pids.filter((pid) => commOf(pid).startsWith('WebKitWebProces'))
  return { all: pssOfMiB(pids), web: pssOfMiB(web) }
}

const show = (what, m) =>
  console.log(`  ${what.padEnd(44)} all processes ${m.all.toFixed(1).padStart(7)} MiB, web process ${m.web.toFixed(1).padStart(7)} MiB`)

/** Sends one screenshot to the quick window as the shell does and waits until its text is on the clipboard. */
async function capture(app, picture) {
  await app.inWindow('quick')
  await app.wd('POST', '/execute/async', {
    script: `const [picture, done] = arguments
      const ipc = window.webkit.messageHandlers.ipc
      const post = ipc.postMessage.bind(ipc)
      const timer = setTimeout(() => { ipc.postMessage = post; done(false) }, 30000)
      ipc.postMessage = (message) => {
        const sent = post(message)
        if (message.cmd === 'plugin:clipboard|write_text')
          sent.then(() => { clearTimeout(timer); ipc.postMessage = post; done(true) })
        return sent
      }
      window.__lumectaEmit('lumecta://screenshot', { data_url: picture })`,
    args: [picture],
  })
}

const hideQuick = (app) =>
  app.exec('quick', `return window.webkit.messageHandlers.ipc.postMessage({ cmd: 'plugin:window|hide', args: {}, label: 'quick' })`)

const services = await startServices()
let app
try {
  app = await startQuickApp()
  await sleep(SETTLE_MS)
  const start = memory(app)
  console.log(`idle memory benchmark: ${ROUNDS} rounds of ${CAPTURES_PER_ROUND} captures, ${IDLE_MS / 1000} s idle after each`)
  show('settled after start', start)
  const afterIdle = []
  let afterWork
  for (let round = 1; round <= ROUNDS; round++) {
    for (let i = 0; i < CAPTURES_PER_ROUND; i++) {
      const n = (round - 1) * CAPTURES_PER_ROUND + i + 1
      // Every capture is a new picture, as a user's are.
      const picture = await wordsPicture(app, [`Capture ${n} of the idle memory benchmark`, 'with a second line of text'])
      await capture(app, picture)
      // A person takes a few seconds per selection.
      await sleep(1000)
    }
    afterWork = memory(app)
    show(`right after ${round * CAPTURES_PER_ROUND} captures`, afterWork)
    await hideQuick(app)
    await sleep(IDLE_MS)
    afterIdle.push(memory(app))
    show(`after ${round * CAPTURES_PER_ROUND} captures and ${IDLE_MS / 1000} s idle`, afterIdle.at(-1))
  }
  const last = afterIdle.at(-1)
  const cameDown = last.all < afterWork.all
  const backNearStart = last.all <= start.all * 1.1
  const noRatchet = last.all <= afterIdle[0].all * 1.05
  console.log(
    `PSS after ${ROUNDS * CAPTURES_PER_ROUND} captures and ${IDLE_MS / 1000} s idle (MiB): all ${last.all.toFixed(1)}, web process ${last.web.toFixed(1)}; ` +
      `${(last.all - start.all).toFixed(1)} above the settled start`,
  )
  console.log(`memory comes back down after work (${last.all.toFixed(1)} < ${afterWork.all.toFixed(1)}): ${cameDown ? 'met' : 'NOT met'}`)
  console.log(
    `back near the settled start, at most 10 % above (${last.all.toFixed(1)} vs ${start.all.toFixed(1)}): ${backNearStart ? 'met' : 'NOT met'}`,
  )
  console.log(
    `no ratchet: second round leaves at most 5 % more than the first (${last.all.toFixed(1)} vs ${afterIdle[0].all.toFixed(1)}): ${noRatchet ? 'met' : 'NOT met'}`,
  )
} finally {
  await app?.stop()
  await services.stop()
}
