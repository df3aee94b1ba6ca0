// The local recognition server in the real app, checked with real HTTP requests: the
// settings window's switches start and stop it, the address and port fields move it,
// the access token guards it beyond loopback, and a port in use is reported in its row.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import net from 'node:net'
import { App, freePort, homeWithSettings, settingsViewReady, storedSettings, waitFor } from './harness.mjs'
import { clipboard } from './quick_helpers.mjs'
import { HELLO, health, helloBase64, recognise } from './local_server_helpers.mjs'

describe('the settings window runs the local server', () => {
  let app
  let home
  let port
  before(async () => {
    port = await freePort()
    home = homeWithSettings({ should_offline: true, serve_local_port: port })
    app = await App.start({ home, args: ['--hidden'] })
    await settingsViewReady(app, { show: true })
  })
  after(() => app?.stop())

  const click = (selector) => app.exec('settings', `document.querySelector(arguments[0]).click()`, [selector])
  const setField = (field, value) =>
    app.exec(
      'settings',
      `const f = document.querySelector('[data-field="' + arguments[0] + '"]'); f.value = arguments[1]; f.dispatchEvent(new Event('change'))`,
      [field, String(value)],
    )
  const rowStatus = () =>
    app.exec(
      'settings',
      `const s = document.querySelector('[data-local-server-status]'); return s ? { state: s.dataset.state, text: s.textContent } : null`,
    )

  test('the switch starts the server and the row says where', async () => {
    assert.equal(await health(port), 0, 'nothing listens before the switch is on')
    await click('[data-switch="should_serve_local"]')
    await waitFor(async () => (await health(port)) === 200, { what: 'the server to answer', timeout: 20000 })
    const status = await waitFor(rowStatus, { what: 'the status line' })
    assert.equal(status.state, 'running')
    assert.match(status.text, new RegExp(`Running at\\s*http://127\\.0\\.0\\.1:${port}`))
    assert.equal(storedSettings(home).should_serve_local, true)
    // The default address serves this computer only, without a token.
    assert.equal(await app.exec('settings', `return !!document.querySelector('[data-row="serve_local_token"]')`), false)
    assert.match(
      await app.exec('settings', `return document.querySelector('[data-address-note]').textContent`),
      /127\.0\.0\.1 serves this computer only/,
    )
  })

  test('a real picture is recognised, as JSON and as an upload', async () => {
    const json = await recognise(port, { image: helloBase64(), lang: 'en-US' })
    assert.equal(json.status, 200, JSON.stringify(json.body))
    assert.equal(json.body.lines.length, 1)
    assert.equal(json.body.lines[0].text, 'Local recognition works offline')
    assert.equal(json.body.text, 'Local recognition works offline\n')

    const form = new FormData()
    form.append('file', new Blob([readFileSync(HELLO)], { type: 'image/png' }), 'hello.png')
    form.append('lang', 'en-US')
    const upload = await fetch(`http://127.0.0.1:${port}/api/ocr`, { method: 'POST', body: form })
    assert.equal(upload.status, 200)
    assert.equal((await upload.json()).text, 'Local recognition works offline\n')
  })

  test('the API document link opens the running server', async () => {
    const doc = await fetch(`http://127.0.0.1:${port}/api/doc`)
    assert.equal(doc.status, 200)
    assert.match(await doc.text(), /POST \/api\/ocr/)
  })

  test('a new port moves the server', async () => {
    const moved = await freePort()
    await setField('serve_local_port', moved)
    await waitFor(async () => (await health(moved)) === 200, { what: 'the server on the new port', timeout: 20000 })
    assert.equal(await health(port), 0, 'the old port is closed')
    assert.equal(storedSettings(home).serve_local_port, moved)
    port = moved
  })

  test('a port in use is shown in the row and the app keeps running', async () => {
    const holder = net.createServer()
    await new Promise((done) => holder.listen(0, '127.0.0.1', done))
    const taken = holder.address().port
    try {
      await setField('serve_local_port', taken)
      const status = await waitFor(async () => {
        const s = await rowStatus()
        return s?.state === 'failed' ? s : null
      }, { what: 'the failure in the row', timeout: 20000 })
      assert.match(status.text, new RegExp(`Could not start:.*cannot listen on 127\\.0\\.0\\.1:${taken}`))
      assert.deepEqual(await app.invoke('main', 'g_read', { key: 'capturing' }), { ok: 'false' })
    } finally {
      holder.close()
    }
    await setField('serve_local_port', port)
    await waitFor(async () => (await health(port)) === 200, { what: 'the server back on its port', timeout: 20000 })
  })

  test('another address needs the token shown in the settings', async () => {
    await setField('serve_local_addr', '0.0.0.0')
    const token = await waitFor(
      () => app.exec('settings', `const f = document.querySelector('[data-field="serve_local_token"]'); return f && f.value`),
      { what: 'the token in the settings', timeout: 20000 },
    )
    assert.match(token, /^[A-Za-z0-9_-]{43}$/)
    // An empty request is refused for its token before anything else once the server
    // has moved; on loopback it is refused for having no picture.
    const emptyStatus = async () => (await recognise(port, {}).catch(() => ({ status: 0 }))).status
    await waitFor(async () => (await emptyStatus()) === 401, { what: 'the server on every interface', timeout: 20000 })
    const refused = await recognise(port, { image: helloBase64(), lang: 'en-US' })
    assert.equal(refused.status, 401)
    assert.match(refused.body.error, /Authorization: Bearer/)
    const wrong = await recognise(port, { image: helloBase64(), lang: 'en-US' }, { Authorization: `Bearer x${token.slice(1)}` })
    assert.equal(wrong.status, 401)
    const accepted = await recognise(port, { image: helloBase64(), lang: 'en-US' }, { Authorization: `Bearer ${token}` })
    assert.equal(accepted.status, 200)
    assert.equal(accepted.body.text, 'Local recognition works offline\n')

    await click('[data-copy-token]')
    await waitFor(() => clipboard() === token, { what: 'the token on the clipboard' })

    await setField('serve_local_addr', '127.0.0.1')
    await waitFor(async () => (await emptyStatus()) === 400, { what: 'loopback without a token again', timeout: 20000 })
  })

  test('the switch and offline mode turn the server off', async () => {
    await click('[data-switch="should_serve_local"]')
    await waitFor(async () => (await health(port)) === 0, { what: 'the server to stop', timeout: 20000 })
    // The settings file is written after the change is applied, so the server can be down
    // a moment before the switch is on disk.
    await waitFor(() => storedSettings(home).should_serve_local === false, { what: 'the server switch stored off' })

    await click('[data-switch="should_serve_local"]')
    await waitFor(async () => (await health(port)) === 200, { what: 'the server again', timeout: 20000 })
    await click('[data-switch="should_offline"]')
    await waitFor(async () => (await health(port)) === 0, { what: 'offline mode off to stop it', timeout: 20000 })
    await waitFor(() => storedSettings(home).should_serve_local === false, { what: 'the server switch stored off' })
  })
})

describe('the stored address of earlier versions', () => {
  for (const [name, stored, expected] of [
    ['the untouched old default becomes 127.0.0.1', {}, '127.0.0.1'],
    ['0.0.0.0 is kept once the server switch has been used', { should_serve_local: false }, '0.0.0.0'],
  ]) {
    test(name, async () => {
      const home = homeWithSettings({ serve_local_addr: '0.0.0.0', ...stored })
      const app = await App.start({ home, args: ['--hidden'] })
      try {
        await settingsViewReady(app)
        await waitFor(() => storedSettings(home).serve_local_addr === expected, { what: `the address ${expected}` })
      } finally {
        await app.stop()
      }
    })
  }
})
