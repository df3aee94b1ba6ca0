// Quitting while the update check at start waits on a server that accepts and never
// answers: the check gives up at once and the app ends, instead of holding the exit
// for the check's own time-out.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import net from 'node:net'
import { App, waitFor } from './harness.mjs'
import { DEPLOYMENT } from './service.mjs'

test('quitting with the update check hanging on a silent server ends the app', async () => {
  const endpoint = new URL(DEPLOYMENT.update_endpoint)
  const sockets = []
  const requests = []
  // Reads what is asked and never answers.
  const silent = net.createServer((socket) => {
    sockets.push(socket)
    socket.on('data', (data) => requests.push(String(data).split('\r\n')[0]))
  })
  await new Promise((resolve, reject) => {
    silent.once('error', reject)
    silent.listen(Number(endpoint.port), endpoint.hostname, resolve)
  })
  let app
  try {
    app = await App.start({ args: ['--hidden'] })
    await waitFor(() => requests.some((line) => line.startsWith(`GET ${endpoint.pathname} `)), {
      timeout: 30000,
      what: 'the update check to reach the silent server',
    })
    assert.equal(app.ended(), false)
    // Not awaited: the driver may hand the reply over only once the app has ended,
    // and may lose the page before that.
    const exiting = app.invoke('main', 'plugin:app|exit', { code: 0 }).catch(() => null)
    // The check itself would wait a minute.
    await waitFor(() => app.ended(), { timeout: 20000, what: 'the app to exit' })
    await exiting
  } finally {
    await app?.stop()
    for (const socket of sockets) socket.destroy()
    silent.close()
  }
})
