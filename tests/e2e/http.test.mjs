// The views' HTTP client through the real bridge, against a loopback server.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import { App, silentPeer, waitFor } from './harness.mjs'

let app
let server
let base

before(async () => {
  server = http.createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      if (req.url === '/slow') return setTimeout(() => res.end('late'), 3000)
      res.writeHead(req.url === '/missing' ? 404 : 200, { 'content-type': 'application/json', 'x-echo': req.headers['x-a'] ?? '' })
      res.end(JSON.stringify({ method: req.method, type: req.headers['content-type'], body }))
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  base = `http://127.0.0.1:${server.address().port}`
  app = await App.start({ args: ['--hidden'] })
})

after(async () => {
  await app.stop()
  server.close()
})

const decode = (b64) => JSON.parse(Buffer.from(b64, 'base64').toString('utf8'))

test('a JSON request arrives as sent and the reply comes back whole', async () => {
  const reply = await app.invoke('main', 'plugin:http|fetch', {
    url: `${base}/echo`,
    method: 'POST',
    headers: [['x-a', 'one']],
    body: { type: 'Json', payload: { a: 1, b: 'zwei' } },
    timeout: { secs: 10, nanos: 0 },
  })
  assert.equal(reply.ok.status, 200)
  assert.deepEqual(decode(reply.ok.body), { method: 'POST', type: 'application/json', body: '{"a":1,"b":"zwei"}' })
  assert.ok(reply.ok.headers.some(([name, value]) => name.toLowerCase() === 'x-echo' && value === 'one'))
})

test('an error status is a reply, a time-out the exact text, other schemes refused', async () => {
  const missing = await app.invoke('quick', 'plugin:http|fetch', { url: `${base}/missing`, method: 'GET', headers: [] })
  assert.equal(missing.ok.status, 404)
  const slow = await app.invoke('main', 'plugin:http|fetch', {
    url: `${base}/slow`,
    method: 'GET',
    headers: [],
    timeout: { secs: 0, nanos: 500000000 },
  })
  assert.deepEqual(slow, { err: 'failed to execute API: Network Error: Io Error: timed out' })
  const file = await app.invoke('main', 'plugin:http|fetch', { url: 'file:///etc/passwd', method: 'GET', headers: [] })
  assert.equal(typeof file.err, 'string')
})

test('the views’ text bodies leave byte for byte as written, JSON-looking or not', async () => {
  await app.inWindow('main')
  // Members out of sorted order, blanks, escapes and number forms that any
  // re-serialisation would change, as signed provider bodies are.
  const bodies = [
    ['{"common":{"app_id":"1a2b3c4d"},"business":{"ent":"teach-photo-print","aue":"raw"},"data":{"image":"QUJD\\r\\n"}}', 'application/json'],
    ['{ "b" : 1.0,\n  "a" : "\\u00e9", "n": 12345678901234567890 }', 'application/json'],
    ['appKey=k&img=ab%2B%2F%3D', 'application/x-www-form-urlencoded'],
  ]
  for (const [text, type] of bodies) {
    const echoed = await app.wd('POST', '/execute/async', {
      script: `const [url, text, type, done] = arguments;
        window.__lumectaModules.transport()
          .then((t) => t.post(url, text, type === 'application/json' ? {} : { headers: { 'Content-Type': type } }))
          .then((reply) => done(reply.data), (e) => done({ failed: String(e && e.message || e) }));`,
      args: [`${base}/echo`, text, type],
    })
    assert.deepEqual(echoed, { method: 'POST', type, body: text })
  }
})

// Runs last: it ends the app. Fetches to a peer that accepts and never answers,
// without a time-out of their own, must neither hold the command workers nor
// the exit.
test('with fetches hanging on a silent peer, commands still answer and quitting ends the app', async () => {
  const silent = await silentPeer()
  try {
    const url = `http://127.0.0.1:${silent.port}/never`
    await app.exec(
      'main',
      `window.__hung = [];
       for (let i = 0; i < 8; i++)
         window.webkit.messageHandlers.ipc.postMessage({ cmd: 'plugin:http|fetch', args: { url: arguments[0], method: 'GET', headers: [] } })
           .then((reply) => window.__hung.push(reply))`,
      [url],
    )
    await waitFor(() => silent.sockets.length === 8, { what: 'eight connections to the silent peer' })
    const signed = await app.invoke('main', 'make_signature', { json: '{"a":"1"}' })
    assert.equal(typeof signed.ok, 'string')
    assert.deepEqual(await app.exec('main', 'return window.__hung'), [])

    await app.quit()
  } finally {
    silent.close()
  }
})
