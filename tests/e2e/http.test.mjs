// The views' HTTP client through the real bridge, against a loopback server.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import { App } from './harness.mjs'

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
