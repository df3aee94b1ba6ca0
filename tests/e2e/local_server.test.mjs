// The local recognition server in the real app, checked with real HTTP requests: the
// settings window's switches start and stop it, the address and port fields move it,
// the access token guards it beyond loopback, a port in use is reported in its row,
// and bad or hostile requests get clear errors while it keeps serving. Then the
// command line over a folder of pictures.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { App, BINARY, freePort, homeWithSettings, makeHome, settingsViewReady, storedSettings, waitFor } from './harness.mjs'
import { makePdf } from './pdf_maker.mjs'
import { clipboard } from './quick_helpers.mjs'

const RENDER = resolve(import.meta.dirname, '../providers/render_text.py')

/** Draws lines of text black on white into a PNG; answers its path. */
function picture(folder, name, lines) {
  const path = join(folder, name)
  execFileSync('/usr/bin/python3', [RENDER, path, ...lines])
  return path
}

const pictures = mkdtempSync(join(tmpdir(), 'lumecta-local-server-'))
const HELLO = picture(pictures, 'hello.png', ['Local recognition works offline'])
const helloBase64 = () => execFileSync('base64', ['-w0', HELLO], { encoding: 'utf8' })

/** The status of GET /api/health on the port, or 0 when nothing answers. */
async function health(port) {
  try {
    return (await fetch(`http://127.0.0.1:${port}/api/health`, { signal: AbortSignal.timeout(5000) })).status
  } catch {
    return 0
  }
}

async function recognise(port, body, headers = {}) {
  const response = await fetch(`http://127.0.0.1:${port}/api/ocr`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  })
  return { status: response.status, body: await response.json() }
}

/** Sends raw bytes on a new connection; answers everything received until the server closes. */
function rawExchange(port, text, { keepSending = false } = {}) {
  return new Promise((resolveReply) => {
    const socket = net.connect(port, '127.0.0.1')
    let reply = ''
    socket.on('data', (data) => (reply += data))
    socket.on('error', () => {})
    socket.on('close', () => resolveReply(reply))
    socket.write(text)
    if (!keepSending) return
    // A client that sends one byte a second, never finishing its body.
    const timer = setInterval(() => socket.writable && socket.write('A'), 1000)
    socket.on('close', () => clearInterval(timer))
  })
}

/** Runs `lumecta --ocr` with the arguments in a home of its own; answers its exit code and output. */
function runOcr(args, env) {
  return new Promise((done) => {
    const child = spawn(BINARY, ['--ocr', ...args], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
    let stdout = ''
    let stderr = ''
    child.stdout.on('data', (d) => (stdout += d))
    child.stderr.on('data', (d) => (stderr += d))
    child.on('close', (code) => done({ code, stdout, stderr }))
  })
}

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
    form.append('file', new Blob([execFileSync('cat', [HELLO])], { type: 'image/png' }), 'hello.png')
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
    assert.equal(storedSettings(home).should_serve_local, false)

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

describe('the command line', () => {
  const folder = mkdtempSync(join(tmpdir(), 'lumecta-ocr-cli-'))
  const texts = ['The first picture of the folder', 'Invoice number 20417 due in March', 'Meeting moved to Thursday']
  const files = texts.map((text, i) => picture(folder, `picture-${i}.png`, [text]))
  const pdf = join(folder, 'pages.pdf')
  writeFileSync(pdf, makePdf(['Page one of the file', 'Page two of the file']))
  const blankFolder = join(folder, 'blank')
  mkdirSync(blankFolder)
  execFileSync('/usr/bin/python3', ['-c', `from PIL import Image; Image.new('L', (200, 80), 255).save('${blankFolder}/blank.png')`])

  const { env } = makeHome()
  const ocr = (args) => runOcr(args, env)

  test('recognises every picture and PDF page of a folder in one run', async () => {
    const run = await ocr(['--lang', 'en-US', ...files, pdf])
    assert.equal(run.code, 0, run.stderr)
    assert.equal(run.stderr, '')
    for (const [i, file] of files.entries()) assert.ok(run.stdout.includes(`==> ${file} <==\n${texts[i]}\n`), run.stdout)
    assert.ok(run.stdout.includes(`==> ${pdf} <==\nPage one of the file\n\f\nPage two of the file\n`), run.stdout)

    const json = await ocr(['--json', '--lang', 'en-US', ...files, pdf])
    assert.equal(json.code, 0)
    const records = json.stdout.trim().split('\n').map((line) => JSON.parse(line))
    assert.deepEqual(records.map((r) => [r.file, r.page ?? null]), [...files.map((f) => [f, null]), [pdf, 1], [pdf, 2]])
    assert.deepEqual(records.map((r) => r.text.trim()), [...texts, 'Page one of the file', 'Page two of the file'])
    for (const record of records) assert.deepEqual(Object.keys(record.lines[0]).sort(), ['boundingBox', 'text'])
  })

  test('exit codes: nothing found, and an error that does not stop the other files', async () => {
    const blank = await ocr(['--lang', 'en-US', join(blankFolder, 'blank.png')])
    assert.equal(blank.code, 1)
    assert.equal(blank.stdout, '')

    const missing = join(folder, 'missing.png')
    const mixed = await ocr(['--lang', 'en-US', missing, files[0], blankFolder])
    assert.equal(mixed.code, 2)
    assert.ok(mixed.stdout.includes(texts[0]))
    assert.match(mixed.stderr, new RegExp(`lumecta: ${missing}: `))
    assert.match(mixed.stderr, /is a folder/)

    const help = await ocr(['--help'])
    assert.equal(help.code, 0)
    assert.match(help.stdout, /Usage: lumecta --ocr/)
    assert.equal((await ocr(['--lang', 'xx', files[0]])).code, 2)
  })
})
