// Quitting while the update check at start waits on a server that accepts and never
// answers: the check gives up at once and the app ends, instead of holding the exit
// for the check's own time-out.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { App, silentPeer, waitFor } from './harness.mjs'
import { DEPLOYMENT } from './service.mjs'

test('quitting with the update check hanging on a silent server ends the app', async () => {
  const endpoint = new URL(DEPLOYMENT.update_endpoint)
  // Reads what is asked and never answers.
  const silent = await silentPeer(Number(endpoint.port), endpoint.hostname)
  let app
  try {
    app = await App.start({ args: ['--hidden'] })
    await waitFor(() => silent.firstLines.some((line) => line.startsWith(`GET ${endpoint.pathname} `)), {
      timeout: 30000,
      what: 'the update check to reach the silent server',
    })
    assert.equal(app.ended(), false)
    // The check itself would wait a minute.
    await app.quit()
  } finally {
    await app?.stop()
    silent.close()
  }
})
