// The quick window in the real app, with the real lumecta-service and the provider
// stand-ins on loopback: a screenshot of known words ends on the clipboard and in the
// editor, every content route runs once, exports are read back with real readers, and
// a failing provider leaves the picture and no result.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { App, BUILD, sleep, waitFor } from './harness.mjs'

const ROOT = resolve(import.meta.dirname, '../..')
const PROVIDERS = 'http://127.0.0.1:18081'

function run(cmd, args, options = {}) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], ...options })
  } catch {
    return ''
  }
}

/** The own service and the provider stand-ins, started by the same script `./x run` uses. */
function startServices() {
  const dir = mkdtempSync(join(tmpdir(), 'lumecta-quick-e2e-'))
  const out = execFileSync(join(ROOT, 'tools/run-services.sh'), [BUILD, dir], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
  const pids = out.split('\n').filter(Boolean).map(Number)
  return { dir, stop: () => pids.forEach((pid) => { try { process.kill(pid, 'SIGTERM') } catch { /* gone */ } }) }
}

async function control(path, body = {}) {
  const reply = await fetch(`${PROVIDERS}/control/${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  })
  assert.equal(reply.status, 200, `control ${path}`)
}

const clipboard = () => run('xclip', ['-o', '-selection', 'clipboard'])

/** Waits until the clipboard holds something other than `before`. */
const clipboardChange = (before, what) =>
  waitFor(() => {
    const now = clipboard()
    return now !== before ? { text: now } : null
  }, { timeout: 60000, interval: 200, what })

/** A PNG screenshot of known words, drawn by the quick window's own canvas. */
async function wordsPicture(app, lines, { width = 1920, height = 1080 } = {}) {
  return app.exec(
    'quick',
    `const [lines, width, height] = arguments
     const canvas = document.createElement('canvas')
     canvas.width = width; canvas.height = height
     const g = canvas.getContext('2d')
     g.fillStyle = '#fff'; g.fillRect(0, 0, width, height)
     g.fillStyle = '#111'; g.font = '56px sans-serif'; g.textBaseline = 'top'
     lines.forEach((line, i) => g.fillText(line, 80, 80 + i * 90))
     return canvas.toDataURL('image/png')`,
    [lines, width, height],
  )
}

/** A QR code or a bar code, drawn by zxing's writer as a PNG data URL. */
async function codePicture(format, text) {
  const modulePath = join(ROOT, 'views/node_modules/zxing-wasm/dist/es/full/index.js')
  const writer = await import(modulePath)
  const wasm = readFileSync(join(ROOT, 'views/node_modules/zxing-wasm/dist/full/zxing_full.wasm'))
  await writer.prepareZXingModule({ overrides: { wasmBinary: wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.length) }, fireImmediately: true })
  const written = await writer.writeBarcode(text, { format, scale: 4 })
  assert.equal(written.error, '')
  const bytes = Buffer.from(await written.image.arrayBuffer())
  return `data:image/png;base64,${bytes.toString('base64')}`
}

/**
 * Hands a screenshot to the quick window the way the native side does: the shell
 * evaluates the window's event entry with the event name and its payload.
 */
function emitScreenshot(app, dataUrl) {
  return app.exec('quick', `window.__lumectaEmit('lumecta://screenshot', { data_url: arguments[0] })`, [dataUrl])
}

const setSetting = (app, key, value) => app.invoke('quick', 'plugin:store|set', { path: 'settings.json', key, value })

/** What the quick window shows: the picture, the result pane's text, busy or not. */
const shown = (app) =>
  app.exec(
    'quick',
    `const editor = document.querySelector('.quick-editor .ql-editor')
     const other = document.querySelector('.result .preview-html')
     return {
       picture: document.querySelector('.image-area img.preview')?.getAttribute('src') ?? '',
       editor: editor ? editor.innerText : '',
       preview: other ? other.innerText : '',
       previewHtml: other ? other.innerHTML : '',
       busy: !!document.querySelector('.result .busy'),
       imgClass: document.querySelector('.class-select')?.value,
     }`,
  )

/** Chooses a class in the selector, as a user does. */
const chooseClass = (app, value) =>
  app.exec(
    'quick',
    `const select = document.querySelector('.class-select')
     select.value = arguments[0]
     select.dispatchEvent(new Event('change'))`,
    [value],
  )

/** Records every value of `processing` the window reads while a run goes on. */
const watchTray = (app) =>
  app.exec(
    'quick',
    `window.__trayValues = []
     const ipc = window.webkit.messageHandlers.ipc
     clearInterval(window.__trayTimer)
     window.__trayTimer = setInterval(() => {
       ipc.postMessage({ cmd: 'g_read', args: { key: 'processing' }, label: 'quick' }).then((r) => window.__trayValues.push(r.ok))
     }, 15)`,
  )
const trayValues = (app) => app.exec('quick', `clearInterval(window.__trayTimer); return window.__trayValues`)

/** The texts of the app's message boxes, read through the accessibility bus. */
const dialogTexts = (app) => {
  const out = run('python3', [join(import.meta.dirname, 'dialog_text.py'), String(app.pid)])
  try {
    return JSON.parse(out || '[]')
  } catch {
    return []
  }
}

const mapped = (app) =>
  run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--class', 'lumecta']).split('\n').filter(Boolean).map(Number)

function transientFor(id) {
  const match = /window id # (0x[0-9a-f]+)/.exec(run('xprop', ['-id', String(id), 'WM_TRANSIENT_FOR']))
  return match ? Number(match[1]) : null
}

/** Waits for a dialog of the app, works it with keys, and waits until it is gone. */
async function answerDialog(app, keys) {
  const id = await waitFor(() => mapped(app).find((window) => transientFor(window) !== null), { what: 'a dialog', timeout: 15000 })
  run('xdotool', ['windowactivate', '--sync', String(id)])
  await sleep(300)
  for (const key of keys) {
    if (key.type) run('xdotool', ['type', '--delay', '10', key.type])
    else run('xdotool', ['key', '--clearmodifiers', key])
    await sleep(200)
  }
  await waitFor(() => !mapped(app).includes(id), { what: 'the dialog closed' })
}

/** Clicks a result button by its accessible label. */
const clickButton = (app, label) =>
  app.exec('quick', `[...document.querySelectorAll('.result-tools button')].find((b) => b.getAttribute('aria-label') === arguments[0]).click()`, [label])

/** Keeps the replies of provider requests the window makes, so exports can be compared with them. */
const recordHttp = (app) =>
  app.exec(
    'quick',
    `window.__httpReplies = []
     const ipc = window.webkit.messageHandlers.ipc
     if (!ipc.__wrapped) {
       const post = ipc.postMessage.bind(ipc)
       ipc.postMessage = (message) => post(message).then((reply) => {
         if (message.cmd === 'plugin:http|fetch') window.__httpReplies.push({ url: message.args.url, reply })
         return reply
       })
       ipc.__wrapped = true
     }`,
  )

describe('quick window', () => {
  let services
  let app
  before(async () => {
    services = startServices()
    app = await App.start({ args: ['--hidden'] })
    await waitFor(() => app.exec('quick', `return document.documentElement.dataset.quickReady === 'true'`), { what: 'quick view ready' })
    await setSetting(app, 'should_show_btn_tips', true)
  })
  after(async () => {
    await app?.stop()
    services?.stop()
  })

  test('a screenshot of known words ends on the clipboard, trimmed, and in the editor; the window pops up; the tray animates', async () => {
    assert.equal(await app.isVisible('quick'), false)
    const picture = await wordsPicture(app, ['Lumecta reads quickly', 'second line here'])
    const before = clipboard()
    await watchTray(app)
    await emitScreenshot(app, picture)
    const { text } = await clipboardChange(before, 'recognised words on the clipboard')
    assert.match(text, /Lumecta reads quickly/)
    assert.match(text, /second line here/)
    assert.equal(text, text.trim(), 'the automatic copy is trimmed')
    const view = await waitFor(async () => {
      const now = await shown(app)
      return !now.busy && now.editor.includes('Lumecta') ? now : null
    }, { what: 'the words in the editor' })
    assert.ok(view.picture.startsWith('data:image/jpeg;base64,'), 'the prepared picture is shown')
    assert.equal(await app.isVisible('quick'), true, 'should_pop_window shows the window')
    await sleep(300)
    const values = await trayValues(app)
    assert.ok(values.includes('true'), `processing was true during the run (${values.join(',')})`)
    assert.equal((await app.invoke('quick', 'g_read', { key: 'processing' })).ok, 'false')
  })

  test('without should_pop_window the hidden window stays hidden', async () => {
    await app.invoke('main', 'plugin:window|hide', { label: 'quick' })
    await setSetting(app, 'should_pop_window', false)
    try {
      const before = clipboard()
      await emitScreenshot(app, await wordsPicture(app, ['Hidden window text']))
      const { text } = await clipboardChange(before, 'the words on the clipboard')
      assert.match(text, /Hidden window text/)
      assert.equal(await app.isVisible('quick'), false)
    } finally {
      await setSetting(app, 'should_pop_window', true)
    }
  })

  test('table: a grid is shown, copied as CSV, and the XLSX export is the provider\'s workbook byte for byte', async () => {
    await recordHttp(app)
    await emitScreenshot(app, await wordsPicture(app, ['Name    Qty', 'Apples    3']))
    await waitFor(async () => !(await shown(app)).busy && (await shown(app)).editor.includes('Apples'), { what: 'text result' })
    const before = clipboard()
    await chooseClass(app, 'table')
    const { text } = await clipboardChange(before, 'table CSV on the clipboard')
    assert.match(text, /Apples/)
    const view = await waitFor(async () => {
      const now = await shown(app)
      return now.previewHtml.includes('<table>') ? now : null
    }, { what: 'the table grid' })
    assert.match(view.preview, /Apples/)

    const replies = await app.exec('quick', `return window.__httpReplies`)
    const tableReply = replies.find((r) => r.url.startsWith(`${PROVIDERS}/`) && r.reply.ok?.status === 200 && Buffer.from(r.reply.ok.body, 'base64').toString().includes('"Data"'))
    assert.ok(tableReply, 'the provider answered the table request')
    const providerBytes = Buffer.from(JSON.parse(Buffer.from(tableReply.reply.ok.body, 'base64').toString()).Response.Data, 'base64')

    const file = join(app.home.home, 'table-export.xlsx')
    const exporting = clickButton(app, 'Export XLSX')
    await answerDialog(app, ['ctrl+a', { type: file }, 'Return'])
    await exporting
    await waitFor(() => existsSync(file), { what: 'the exported workbook' })
    assert.deepEqual(readFileSync(file), providerBytes)
    const cells = run('python3', ['-c', 'import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); print([[c for c in r] for r in wb.active.iter_rows(values_only=True)])', file])
    assert.match(cells, /Apples/)
  })

  test('formula: the copy text carries "$" around the formula', async () => {
    const before = clipboard()
    await chooseClass(app, 'latex')
    const { text } = await clipboardChange(before, 'formula text on the clipboard')
    assert.match(text, /^\$ .* \$$/m)
    await waitFor(async () => (await shown(app)).previewHtml.includes('katex'), { what: 'rendered math' })
  })

  test('QR code and bar code: the decoded texts, escaped in the preview and copied as they are', async () => {
    await chooseClass(app, 'qrcode')
    const markup = '<b>Lumecta</b> & "friends"'
    let before = clipboard()
    await emitScreenshot(app, await codePicture('QRCode', markup))
    let copied = await clipboardChange(before, 'QR text on the clipboard')
    assert.equal(copied.text, markup)
    const view = await shown(app)
    assert.equal(view.preview, markup)
    assert.ok(view.previewHtml.includes('&lt;b&gt;'), 'shown escaped')

    await chooseClass(app, 'barcode')
    before = clipboard()
    await emitScreenshot(app, await codePicture('Code128', 'LUMECTA-128'))
    copied = await clipboardChange(before, 'bar-code text on the clipboard')
    assert.equal(copied.text, 'LUMECTA-128')
  })

  test('offline text goes through local_ocr', async () => {
    await setSetting(app, 'should_offline', true)
    try {
      await chooseClass(app, 'text')
      const before = clipboard()
      await emitScreenshot(app, await wordsPicture(app, ['Offline words here']))
      const { text } = await clipboardChange(before, 'local words on the clipboard')
      assert.match(text, /Offline words here/)
      const options = await app.exec('quick', `return [...document.querySelectorAll('.class-select option')].map((o) => o.value)`)
      assert.deepEqual(options, ['text', 'qrcode', 'barcode'])
    } finally {
      await setSetting(app, 'should_offline', false)
    }
  })

  test('a failing provider shows the failure in a message box; the picture stays, the results stay empty, the tray is back', async () => {
    await chooseClass(app, 'text')
    for (const endpoint of ['youdao', 'xunfei_text', 'baidu']) await control('fail', { endpoint, status: 202, times: 1 })
    try {
      const picture = await wordsPicture(app, ['This will fail'])
      await emitScreenshot(app, picture)
      await waitFor(() => JSON.stringify(dialogTexts(app)).includes('API request failed, please try again later'), {
        what: 'the failure message box',
        timeout: 30000,
      })
      const view = await shown(app)
      assert.ok(view.picture.startsWith('data:image/'), 'the picture stays')
      assert.equal(view.editor.trim(), '', 'no result')
      assert.equal((await app.invoke('quick', 'g_read', { key: 'processing' })).ok, 'false')
      await answerDialog(app, ['Return'])
    } finally {
      await control('reset')
    }
  })

  test('a screenshot that is not a picture gets a clear message and the window stays usable', async () => {
    await emitScreenshot(app, `data:image/png;base64,${Buffer.from('not a png at all').toString('base64')}`)
    await waitFor(() => JSON.stringify(dialogTexts(app)).includes('Failed to load the image.'), { what: 'the load failure message', timeout: 30000 })
    await answerDialog(app, ['Return'])
    const before = clipboard()
    await emitScreenshot(app, await wordsPicture(app, ['Still working fine']))
    const { text } = await clipboardChange(before, 'the next picture recognised')
    assert.match(text, /Still working fine/)
  })
})
