// Bad and hostile requests to the local recognition server of the real app (not JSON,
// bad Base64, pictures that are not pictures, GIF bombs, huge bodies, slow clients) get
// clear errors while it keeps serving; the command line runs beside the app.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { App, freePort, homeWithSettings, waitFor } from './harness.mjs'
import {
  HELLO,
  gifBombs,
  health,
  helloBase64,
  pictures,
  rawExchange,
  recognise,
  runOcr,
} from './local_server_helpers.mjs'

describe('bad requests to a server started with the app', () => {
  let app
  let port
  let home
  before(async () => {
    port = await freePort()
    home = homeWithSettings({ should_offline: true, should_serve_local: true, serve_local_port: port })
    app = await App.start({ home, args: ['--hidden'] })
    await waitFor(async () => (await health(port)) === 200, { what: 'the server started at start-up', timeout: 40000 })
  })
  after(() => app?.stop())

  test('each gets a clear error and good requests are served meanwhile', async () => {
    // A client that never finishes its body holds one connection the whole time.
    const slow = rawExchange(
      port,
      'POST /api/ocr HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n{"image":"',
      { keepSending: true },
    )
    const cases = [
      ['not JSON', '{"image": ', 400, /not JSON/],
      ['bad Base64', { image: 'not base64 at all!' }, 400, /not valid Base64/],
      ['not a picture', { image: Buffer.from('just some text').toString('base64') }, 422, /picture/],
      ['an unknown language', { image: helloBase64(), lang: 'xx-XX' }, 400, /no supported language/],
    ]
    for (const [name, body, status, error] of cases) {
      const reply = await recognise(port, body)
      assert.equal(reply.status, status, name)
      assert.match(reply.body.error, error, name)
      assert.equal((await recognise(port, { image: helloBase64(), lang: 'en-US' })).status, 200, `served after ${name}`)
    }

    // A GIF's frames are counted from its structure before anything is decoded: frames
    // beyond the size limit together, or a first frame beyond it, are refused at once.
    const bombs = gifBombs(pictures, 400)
    const many = await recognise(port, { image: readFileSync(bombs.many).toString('base64'), lang: 'en-US' })
    assert.equal(many.status, 422, JSON.stringify(many.body))
    assert.match(many.body.error, /too large to recognise \(400 frames, the first of 1500 x 1500 pixels/)
    const hugeFrame = await recognise(port, { image: readFileSync(bombs.huge).toString('base64') })
    assert.equal(hugeFrame.status, 422)
    assert.match(hugeFrame.body.error, /too large to recognise \(30000 x 30000 pixels/)

    const huge = await rawExchange(
      port,
      `POST /api/ocr HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${200 * 1024 * 1024}\r\n\r\n{"image":"${'A'.repeat(65536)}`,
    )
    assert.match(huge, /^HTTP\/1\.1 413/)
    assert.match(huge, /too large/)

    const slowReply = await slow
    assert.match(slowReply, /^HTTP\/1\.1 408/)
    assert.match(slowReply, /did not arrive within 20 s/)
    assert.equal((await recognise(port, { image: helloBase64(), lang: 'en-US' })).status, 200)
  })

  test('the command line runs beside the app, which holds the single-instance lock', async () => {
    const run = await runOcr(['--lang', 'en-US', HELLO], home.env)
    assert.equal(run.code, 0, run.stderr)
    assert.equal(run.stdout, 'Local recognition works offline\n')
    assert.ok(app.alive())
  })
})
