// The bridge under load from every window at once: commands answered on workers, in
// loops from several chains per page, while each worker waits a moment before it drops
// its finished task (a test-only delay), so that the reply has always reached the view
// first. Whatever the worker still holds of the request is then the last thing holding
// it; the script engine's objects among it must still be given up on the main thread,
// or the engine crashes the app. The same holds while the app quits with requests in
// flight.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { App, waitFor } from './harness.mjs'
import { logText } from './updates.mjs'

const WINDOWS = ['main', 'settings', 'quick']
const CHAINS = 4
const SECONDS = Number(process.env.BRIDGE_STRESS_SECONDS ?? 8)
// Long enough that the main thread has sent the reply before the worker lets go, short
// enough for thousands of requests.
const DROP_DELAY_MS = '3'

/**
 * Starts `chains` loops in the window's page, each sending worker commands one after
 * the other until `until` (the page's clock); the loops keep their counts in the page.
 */
const startChains = (app, label, chains, seconds) =>
  app.exec(
    label,
    `const [label, chains, seconds] = arguments
     const ipc = window.webkit.messageHandlers.ipc
     const until = performance.now() + seconds * 1000
     window.__stress = { ok: 0, failed: [], running: chains }
     const calls = [
       ['make_signature', { json: '{"text":"stress"}' }],
       ['plugin:store|get', { path: 'settings.json', key: 'locale' }],
       ['read_file_string', { file: '/nonexistent/lumecta-stress' }],
     ]
     for (let chain = 0; chain < chains; chain++) {
       ;(async () => {
         for (let i = chain; performance.now() < until; i++) {
           const [cmd, args] = calls[i % calls.length]
           try {
             const reply = await ipc.postMessage({ cmd, args, label })
             if (reply.ok !== undefined || reply.err === 'failed to open file') window.__stress.ok++
             else window.__stress.failed.push(JSON.stringify(reply).slice(0, 200))
           } catch (error) {
             window.__stress.failed.push(String(error))
           }
         }
         window.__stress.running--
       })()
     }`,
    [label, chains, seconds],
  )

const stressState = (app, label) => app.exec(label, 'return window.__stress')

describe('bridge replies answered on workers, from three windows at once', () => {
  let app
  before(async () => {
    app = await App.start({ args: ['--hidden'], env: { LUMECTA_TEST_WORKER_DROP_DELAY_MS: DROP_DELAY_MS } })
    for (const label of WINDOWS)
      await waitFor(() => app.exec(label, 'return !!window.webkit?.messageHandlers?.ipc && document.readyState === "complete"'), {
        what: `the ${label} page`,
      })
  })
  after(async () => {
    await app?.stop()
  })

  test('thousands of requests all get their answer and the app keeps running', async (t) => {
    for (const label of WINDOWS) await startChains(app, label, CHAINS, SECONDS)
    const states = {}
    for (const label of WINDOWS)
      states[label] = await waitFor(
        async () => {
          assert.ok(app.alive() && !app.ended(), 'the app crashed under bridge traffic')
          const state = await stressState(app, label)
          return state.running === 0 ? state : null
        },
        { timeout: (SECONDS + 30) * 1000, interval: 250, what: `the chains of the ${label} window` },
      )
    for (const [label, state] of Object.entries(states)) {
      assert.deepEqual(state.failed, [], label)
      assert.ok(state.ok > 100, `${label}: only ${state.ok} requests answered`)
    }
    assert.ok(app.alive() && !app.ended(), 'the app crashed under bridge traffic')
    // Every reference on the engine's objects was given up on the main thread.
    const released = (await app.invoke('main', 'plugin:automation|main_thread_releases')).ok
    t.diagnostic(`answered: ${WINDOWS.map((label) => `${label} ${states[label].ok}`).join(', ')}; releases: ${JSON.stringify(released)}`)
    assert.equal(released.off_main, 0, JSON.stringify(released))
    assert.ok(released.on_main > 1000, JSON.stringify(released))
  })

  test('quitting with requests in flight releases nothing off the main thread', async () => {
    for (const label of WINDOWS) await startChains(app, label, CHAINS, 30)
    await new Promise((resolve) => setTimeout(resolve, 1500))
    await app.quit()
    // The report is the last thing the process does before it returns from main.
    const report = await waitFor(() => /script engine references: .*/.exec(logText(app.home))?.[0], {
      what: 'the release report in the log',
    })
    assert.match(report, /, 0 released on another thread$/)
  })
})
