// The bridge under load from every window at once: commands answered on workers, in
// loops from page-side chains, while each worker waits a moment before it drops its
// finished task (a test-only delay), so that the reply has always reached the view
// first. Whatever the worker still holds of the request is then the last thing holding
// it. Meanwhile other chains keep the main thread taking in messages, each of which
// looks up the script context the worker may be letting go. The engine's objects must
// still be given up on the main thread, or the engine crashes the app. The same holds
// while the app quits with requests in flight.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { App, sleep, waitFor } from './harness.mjs'
import { logText } from './updates.mjs'

const WINDOWS = ['main', 'settings', 'quick']
const SECONDS = Number(process.env.BRIDGE_STRESS_SECONDS ?? 30)
// Chains of commands the main thread answers at once, per window.
const MAIN_CHAINS = 5
// Long enough that the main thread has sent the reply before the worker lets go.
const DROP_DELAY_MS = 3

/**
 * Starts, in the window's page, one chain of worker commands with pauses of up to
 * twice the drop delay between them (so that the worker's release often comes when
 * no other request holds the context) and MAIN_CHAINS chains of commands the main
 * thread answers at once, until `seconds` have passed; the chains keep their counts in
 * the page. With the engine's objects released on workers this crashed the app within
 * 20 s in 12 of 13 runs on a loaded two-core machine.
 */
const startChains = (app, label, seconds) =>
  app.exec(
    label,
    `const [label, seconds, pauseMs, mainChains] = arguments
     const ipc = window.webkit.messageHandlers.ipc
     const until = performance.now() + seconds * 1000
     const stress = (window.__stress = { ok: 0, failed: [], running: 1 + mainChains })
     const check = (reply, expectedError) => {
       if (reply.ok !== undefined || (expectedError && reply.err === expectedError)) stress.ok++
       else stress.failed.push(JSON.stringify(reply).slice(0, 200))
     }
     const chain = async (next) => {
       try {
         for (let i = 0; performance.now() < until; i++) await next(i)
       } catch (error) {
         stress.failed.push(String(error))
       }
       stress.running--
     }
     const onWorkers = [
       ['make_signature', { json: '{"text":"stress"}' }],
       ['plugin:store|get', { path: 'settings.json', key: 'locale' }],
       ['read_file_string', { file: '/nonexistent/lumecta-stress' }, 'failed to open file'],
     ]
     chain(async (i) => {
       const pause = Math.random() * pauseMs
       if (pause >= 0.5) await new Promise((resolve) => setTimeout(resolve, pause))
       const [cmd, args, expectedError] = onWorkers[i % onWorkers.length]
       check(await ipc.postMessage({ cmd, args, label }), expectedError)
     })
     for (let n = 0; n < mainChains; n++)
       chain(async () => check(await ipc.postMessage({ cmd: 'g_read', args: { key: 'capturing' }, label })))`,
    [label, seconds, 2 * DROP_DELAY_MS, MAIN_CHAINS],
  )

const running = (app) => app.alive() && !app.ended()

describe('bridge replies answered on workers, from three windows at once', () => {
  let app
  before(async () => {
    app = await App.start({ args: ['--hidden'], env: { LUMECTA_TEST_WORKER_DROP_DELAY_MS: String(DROP_DELAY_MS) } })
    for (const label of WINDOWS)
      await waitFor(() => app.exec(label, 'return !!window.webkit?.messageHandlers?.ipc && document.readyState === "complete"'), {
        what: `the ${label} page`,
      })
  })
  after(async () => {
    await app?.stop()
  })

  test('thousands of requests all get their answer and the app keeps running', async (t) => {
    for (const label of WINDOWS) await startChains(app, label, SECONDS)
    // Watched all along, so that a crash fails the test at once.
    const end = Date.now() + (SECONDS + 30) * 1000
    const states = {}
    while (Object.keys(states).length < WINDOWS.length) {
      assert.ok(running(app), 'the app crashed under bridge traffic')
      assert.ok(Date.now() < end, 'the chains did not end')
      for (const label of WINDOWS) {
        if (states[label]) continue
        const state = await app.exec(label, 'return window.__stress')
        if (state.running === 0) states[label] = state
      }
      await sleep(250)
    }
    for (const [label, state] of Object.entries(states)) {
      assert.deepEqual(state.failed, [], label)
      assert.ok(state.ok > 100, `${label}: only ${state.ok} requests answered`)
    }
    assert.ok(running(app), 'the app crashed under bridge traffic')
    // Every reference on the engine's objects was given up on the main thread.
    const released = (await app.invoke('main', 'plugin:automation|main_thread_releases')).ok
    t.diagnostic(`answered: ${WINDOWS.map((label) => `${label} ${states[label].ok}`).join(', ')}; releases: ${JSON.stringify(released)}`)
    assert.equal(released.off_main, 0, JSON.stringify(released))
    assert.ok(released.on_main > 1000, JSON.stringify(released))
  })

  test('quitting with requests in flight releases nothing off the main thread', async () => {
    for (const label of WINDOWS) await startChains(app, label, 30)
    await sleep(1500)
    await app.quit()
    // The report is the last thing the process does before it returns from main.
    const report = await waitFor(() => /script engine references: .*/.exec(logText(app.home))?.[0], {
      what: 'the release report in the log',
    })
    assert.match(report, /, 0 released on another thread$/)
  })
})
