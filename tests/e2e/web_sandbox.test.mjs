// The web process's sandbox in the real app: where the system can build one, the web
// process runs in it (a process namespace of its own); where it cannot, the app still
// starts, runs its pages outside it and says why in its log.
import { test, describe } from 'node:test'
import assert from 'node:assert/strict'
import { chmodSync, mkdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { App, makeHome, waitFor } from './harness.mjs'
import { commOf, descendants } from '../../bench/lib/proc.mjs'

const logOf = (home) => readFileSync(join(home.configDir, 'logs', 'lumecta.log'), 'utf8')
const sandboxLine = (home) => /web process sandbox (on|off: .*)/.exec(logOf(home))?.[1]

/** Whether the app's web process runs in a process namespace other than the app's own. */
function webProcessIsolated(app) {
  const web = descendants(app.pid).find((pid) => commOf(pid).startsWith('WebKitWebProces'))
  assert.ok(web, 'the app has a web process')
  return readlinkSync(`/proc/${web}/ns/pid`) !== readlinkSync(`/proc/${app.pid}/ns/pid`)
}

/** The page of the main window answers a bridge command, so the web process works. */
const pageWorks = async (app) => assert.deepEqual(await app.invoke('main', 'g_read', { key: 'capturing' }), { ok: 'false' })

describe('web process sandbox', () => {
  test('the log names the state the web process is in, and it is in that state', async () => {
    const home = makeHome()
    const app = await App.start({ home })
    try {
      await pageWorks(app)
      const state = sandboxLine(home)
      assert.ok(state, 'the log says whether the web process is sandboxed')
      console.log(`# on this machine the web process sandbox is ${state}`)
      assert.equal(webProcessIsolated(app), state === 'on')
    } finally {
      await app.stop()
    }
  })

  test('without a runtime folder for the bus proxies the app starts without a sandbox and logs why', async () => {
    const home = makeHome()
    const app = await App.start({ home, env: { XDG_RUNTIME_DIR: null } })
    try {
      await pageWorks(app)
      assert.equal(sandboxLine(home), 'off: no runtime folder (XDG_RUNTIME_DIR) for its bus proxies')
      assert.equal(webProcessIsolated(app), false)
    } finally {
      await app.stop()
    }
  })

  test('where no sandbox can be built the app starts without one and logs why', async () => {
    const home = makeHome()
    // A bubblewrap that cannot make namespaces, as in a container that forbids them.
    const bin = join(home.home, 'bin')
    mkdirSync(bin)
    writeFileSync(join(bin, 'bwrap'), '#!/bin/sh\necho "bwrap: No permissions to create a new namespace" >&2\nexit 1\n')
    chmodSync(join(bin, 'bwrap'), 0o755)
    const app = await App.start({ home, env: { PATH: `${bin}:${process.env.PATH}` } })
    try {
      await pageWorks(app)
      await waitFor(() => sandboxLine(home), { what: 'the sandbox line in the log' })
      assert.equal(sandboxLine(home), 'off: bwrap cannot make a sandbox here: bwrap: No permissions to create a new namespace')
      assert.equal(webProcessIsolated(app), false)
    } finally {
      await app.stop()
    }
  })
})
