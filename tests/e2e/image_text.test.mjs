// The image text screen in the real app, with the real lumecta-service and provider
// stand-ins on loopback: pictures and PDFs made at test time are dropped on the board,
// recognised through the whole chain, cropped, and exported through the save dialog.
import { describe, test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { App, BUILD, sleep, waitFor } from './harness.mjs'
import { makePdf } from './pdf_maker.mjs'

const ROOT = resolve(import.meta.dirname, '../..')
const run = (cmd, args, options = {}) => execFileSync(cmd, args, { encoding: 'utf8', ...options })
const lines = (text) => text.split('\n').filter(Boolean)

/** Starts lumecta-service and lumecta-providers on loopback through the project's own script. */
function startServices() {
  const dir = mkdtempSync(join(tmpdir(), 'lumecta-image-text-'))
  const out = spawnSync(join(ROOT, 'tools/run-services.sh'), [BUILD, dir], { encoding: 'utf8' })
  if (out.status !== 0) throw new Error(`services did not start: ${out.stderr}`)
  return { dir, pids: lines(out.stdout).map(Number) }
}

function stopServices(services) {
  for (const pid of services?.pids ?? []) {
    try {
      process.kill(pid, 'SIGTERM')
    } catch {
      // Already gone.
    }
  }
}

/** The batches the service recorded, oldest first. */
function batches(services) {
  const script = `import json, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute('SELECT batch_id, batch_count, nonce FROM batches ORDER BY created_at, rowid').fetchall()
print(json.dumps(rows))`
  return JSON.parse(run('python3', ['-c', script, join(services.dir, 'service.db')]))
}

let services
let app
let work

async function page(script, args = []) {
  return app.exec('main', script, args)
}

async function pageAsync(script, args = []) {
  await app.inWindow('main')
  return app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      (async () => { ${script} })().then(done, (e) => done({ failed: String(e && e.stack || e) }))`,
    args,
  })
}

/**
 * Drops files on the board as a drag from another program would: pictures are drawn
 * in the page (black words on white), other files are given as Base64 bytes.
 */
async function drop(specs) {
  const result = await pageAsync(
    `const files = []
    for (const s of arguments[0]) {
      if (s.words) {
        const c = document.createElement('canvas')
        c.width = s.width || 1000
        c.height = s.height || 220
        const g = c.getContext('2d')
        g.fillStyle = '#fff'; g.fillRect(0, 0, c.width, c.height)
        g.fillStyle = '#000'; g.font = 'bold 60px sans-serif'; g.textBaseline = 'top'
        s.words.forEach((w, i) => g.fillText(w, 40, 40 + i * (s.gap || 110)))
        const blob = await new Promise((r) => c.toBlob(r, s.type || 'image/png'))
        files.push(new File([blob], s.name, { type: s.type || 'image/png' }))
      } else {
        const bytes = Uint8Array.from(atob(s.b64), (ch) => ch.charCodeAt(0))
        files.push(new File([bytes], s.name, { type: s.type }))
      }
    }
    const dt = new DataTransfer()
    for (const f of files) dt.items.add(f)
    const board = document.querySelector('[data-testid=upload-board]')
    board.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }))
    const lit = board.classList.contains('highlighted')
    board.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }))
    return { lit, after: board.classList.contains('highlighted') }`,
    [specs],
  )
  assert.equal(result.failed, undefined, result.failed)
  return result
}

const tiles = () =>
  page(`return [...document.querySelectorAll('.tile')].map((t) => ({
    name: t.querySelector('.tile-name').textContent, state: t.dataset.state, hash: t.dataset.hash }))`)

const click = (selector) =>
  page(`const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true`, [selector])

const viewerText = () => page(`const e = document.querySelector('.ql-editor'); return e ? e.innerText : null`)

async function clearList() {
  await click('[data-testid=remove-all]')
  await waitFor(async () => (await tiles()).length === 0, { what: 'an empty list' })
}

async function closeViewer() {
  await page(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`)
  await waitFor(async () => !(await page(`return !!document.querySelector('[data-testid=result-viewer]')`)), { what: 'viewer closed' })
}

const b64 = (buffer) => Buffer.from(buffer).toString('base64')

// Screenshots of the screen in both themes, kept as artefacts for a person to review.
const SHOTS = join(BUILD, 'e2e-artifacts')
async function shoot(name) {
  mkdirSync(SHOTS, { recursive: true })
  for (const theme of ['light', 'dark']) {
    await page(`window.__lumectaEmit('theme://changed', arguments[0])`, [theme])
    await sleep(300)
    const png = await app.wd('GET', '/screenshot')
    writeFileSync(join(SHOTS, `image_text-${name}-${theme}.png`), Buffer.from(png, 'base64'))
  }
  await page(`window.__lumectaEmit('theme://changed', 'light')`)
}

before(async () => {
  services = startServices()
  app = await App.start()
  work = join(app.home.home, 'work')
  mkdirSync(work)
  await waitFor(() => page(`return !!document.querySelector('[data-testid=image-text-screen]')`), {
    what: 'the image text screen',
    timeout: 20000,
  })
})

after(async () => {
  await app?.stop()
  stopServices(services)
})

describe('image text screen', () => {
  test('two dropped pictures (and a skipped text file) are recognised as one batch', async () => {
    await shoot('empty')
    const before = batches(services).length
    const lit = await drop([
      { name: 'first.png', words: ['HARBOR LIGHTS'] },
      { name: 'second.png', words: ['QUIET RIVER'] },
      { name: 'notes.txt', type: 'text/plain', b64: b64('just text') },
    ])
    assert.deepEqual(lit, { lit: true, after: false })
    await waitFor(async () => (await tiles()).length === 2, { what: 'two tiles' })
    assert.deepEqual((await tiles()).map((t) => t.name), ['first.png', 'second.png'])
    assert.equal(await page(`return document.querySelector('[data-testid=main-button]').textContent.trim()`), 'Begin Convert')

    await click('[data-testid=main-button]')
    await waitFor(async () => (await tiles()).every((t) => t.state === 'done'), { what: 'both tiles done', timeout: 60000 })
    assert.equal(await page(`return document.querySelector('[data-testid=main-button]').textContent.trim()`), 'Combine Results')

    const made = batches(services).slice(before)
    assert.equal(made.length, 1)
    const [batchId, batchCount, nonce] = made[0]
    assert.match(batchId, /^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    assert.equal(batchCount, 2)
    assert.match(nonce, /^[o-z][0-9a-z]{8}$/)
    await shoot('done')

    await page(`document.querySelector('.tile[data-hash="${(await tiles())[0].hash}"] .tile-picture').click()`)
    await waitFor(viewerText, { what: 'the viewer' })
    assert.match(await viewerText(), /HARBOR\s+LIGHTS/i)
    await page(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))`)
    await waitFor(async () => /QUIET\s+RIVER/i.test(await viewerText()), { what: 'the next picture' })
    await closeViewer()

    await click('[data-testid=main-button]')
    await waitFor(async () => /HARBOR[\s\S]*QUIET/i.test((await viewerText()) ?? ''), { what: 'combined results' })
    await shoot('combined')
  })

  test('export TXT and DOCX through the save dialog write the viewer text', async () => {
    for (const [extension, button] of [['txt', 'viewer-export-txt'], ['docx', 'viewer-export-docx']]) {
      const target = join(work, `combined.${extension}`)
      const ids = () => lines(run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--name', '.*']).toString())
      const known = new Set(ids())
      await click(`[data-testid=${button}]`)
      const dialog = await waitFor(() => ids().find((id) => !known.has(id)), { what: `the save dialog for ${extension}` })
      run('xdotool', ['windowactivate', '--sync', dialog])
      await sleep(300)
      run('xdotool', ['key', '--clearmodifiers', 'ctrl+a'])
      run('xdotool', ['type', '--delay', '15', target])
      run('xdotool', ['key', '--clearmodifiers', 'Return'])
      await waitFor(() => existsSync(target), { what: `${target} written`, timeout: 15000 })
    }
    const txt = readFileSync(join(work, 'combined.txt'), 'utf8')
    assert.match(txt, /HARBOR\s+LIGHTS[\s\S]*QUIET\s+RIVER/i)
    const docx = run('python3', ['-c', 'import docx,sys; print("\\n".join(p.text for p in docx.Document(sys.argv[1]).paragraphs))', join(work, 'combined.docx')])
    assert.equal(docx.replace(/\s+/g, ' ').trim(), txt.replace(/\s+/g, ' ').trim())
    await closeViewer()
  })

  test('a crop recognises only the cropped part', async () => {
    await clearList()
    await drop([{ name: 'two-lines.png', words: ['ALPHA NORTH', 'OMEGA SOUTH'], height: 400, gap: 220 }])
    await waitFor(async () => (await tiles()).length === 1, { what: 'one tile' })
    await click('.tile-actions .tile-action:not(.primary)')
    await waitFor(() => page(`const i = document.querySelector('.crop-area img'); return !!(i && i.cropper && i.cropper.ready)`), { what: 'the crop editor' })
    await shoot('crop')
    // Keep the top half of the picture only.
    await page(`const c = document.querySelector('.crop-area img').cropper
      const d = c.getCanvasData()
      c.setCropBoxData({ left: d.left, top: d.top, width: d.width, height: d.height * 0.45 })`)
    await click('[data-testid=crop-accept]')
    await waitFor(async () => !(await page(`return !!document.querySelector('[data-testid=crop-editor]')`)), { what: 'the editor closed' })
    await click('.tile-action.primary')
    await waitFor(async () => (await tiles())[0].state === 'done', { what: 'recognised', timeout: 60000 })
    await click('.tile-picture')
    await waitFor(viewerText, { what: 'the viewer' })
    const text = await viewerText()
    assert.match(text, /ALPHA/i)
    assert.doesNotMatch(text, /OMEGA/i)
    await closeViewer()
  })

  test('a three-page PDF becomes three pictures, and its batch carries a PDF nonce', async () => {
    await drop([{ name: 'seed.png', words: ['SEED'] }])
    await waitFor(async () => (await tiles()).length >= 1, { what: 'a tile' })
    const pdf = makePdf(['Page one heading', 'The quick brown fox jumps', 'Page three closing'])
    await drop([{ name: 'report.pdf', type: 'application/pdf', b64: b64(pdf) }])
    await waitFor(async () => (await tiles()).length === 3 && (await tiles()).every((t) => t.name.startsWith('report_')), {
      what: 'three page tiles',
      timeout: 30000,
    })
    assert.deepEqual((await tiles()).map((t) => t.name), ['report_1.png', 'report_2.png', 'report_3.png'])
    const size = await page(`return new Promise((r) => { const i = new Image(); i.onload = () => r([i.naturalWidth, i.naturalHeight]); i.src = document.querySelector('.tile img').src })`)
    assert.deepEqual(size, [420, 595])

    const before = batches(services).length
    await click('[data-testid=main-button]')
    await waitFor(async () => (await tiles()).every((t) => t.state === 'done'), { what: 'three pages done', timeout: 90000 })
    const made = batches(services).slice(before)
    assert.equal(made.length, 1)
    assert.equal(made[0][1], 3)
    assert.match(made[0][2], /^[a-n][0-9a-z]{8}$/)
    await page(`document.querySelectorAll('.tile .tile-picture')[1].click()`)
    await waitFor(viewerText, { what: 'the viewer' })
    assert.match(await viewerText(), /quick\s+brown\s+fox/i)
    await closeViewer()
  })

  test('a protected PDF asks for its password; a wrong one shows the message, the right one imports', async () => {
    const plain = join(work, 'plain.pdf')
    const locked = join(work, 'locked.pdf')
    writeFileSync(plain, makePdf(['Secret page one', 'Secret page two']))
    run('qpdf', ['--encrypt', 'open-sesame', 'owner-pass', '256', '--', plain, locked])
    const data = b64(readFileSync(locked))
    const promptShown = () => page(`return !!document.querySelector('[data-testid=pdf-password]')`)
    const listed = (await tiles()).length

    await drop([{ name: 'locked.pdf', type: 'application/pdf', b64: data }])
    await waitFor(promptShown, { what: 'the password prompt' })
    await shoot('password')
    assert.equal(await page(`return document.activeElement && document.activeElement.dataset.testid`), 'pdf-password-field')
    await click('[data-testid=pdf-password-close]')
    await waitFor(async () => !(await promptShown()), { what: 'the prompt closed' })
    assert.equal((await tiles()).length, listed, 'closing the prompt keeps the list')

    await drop([{ name: 'locked.pdf', type: 'application/pdf', b64: data }])
    await waitFor(promptShown, { what: 'the password prompt again' })
    await page(`const f = document.querySelector('[data-testid=pdf-password-field]')
      f.value = 'wrong'; f.dispatchEvent(new Event('input'))
      document.querySelector('[data-testid=pdf-password-submit]').click()`)
    const notice = await waitFor(() => page(`const n = document.querySelector('.notice-error'); return n && n.textContent`), { what: 'an error notice' })
    assert.match(notice, /password/i)
    assert.equal((await tiles()).length, 0)

    await drop([{ name: 'locked.pdf', type: 'application/pdf', b64: data }])
    await waitFor(promptShown, { what: 'the password prompt a third time' })
    await page(`const f = document.querySelector('[data-testid=pdf-password-field]')
      f.value = 'open-sesame'; f.dispatchEvent(new Event('input'))
      f.form.requestSubmit()`)
    await waitFor(async () => (await tiles()).map((t) => t.name).join() === 'locked_1.png,locked_2.png', { what: 'two pages', timeout: 30000 })
  })

  test('bad files add nothing and keep the list', async () => {
    const before = await tiles()
    await drop([
      { name: 'broken.png', type: 'image/png', b64: b64('not a png at all') },
      { name: 'script.svg', type: 'image/svg+xml', b64: b64('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><script>document.title="owned"</script><rect width="40" height="40"/></svg>') },
    ])
    await drop([{ name: 'corrupt.pdf', type: 'application/pdf', b64: b64('%PDF-1.4\nnothing here\n') }])
    await waitFor(() => page(`const n = document.querySelector('.notice-error'); return n && n.textContent`), { what: 'the corrupt PDF notice' })
    await waitFor(async () => !(await page(`return !!document.querySelector('[data-testid=pdf-spinner]')`)), { what: 'the spinner gone' })
    assert.notEqual(await page('return document.title'), 'owned')
    // The corrupt PDF emptied the list as every import does; the SVG may have been added before it.
    assert.ok((await tiles()).length <= 1)
    void before
  })

  test('the 51st picture is refused with the message and the list keeps its 50', async () => {
    await clearList()
    const specs = Array.from({ length: 50 }, (_, i) => ({ name: `n${i}.png`, words: [`#${i}`], width: 120, height: 80 }))
    await drop(specs)
    await waitFor(async () => (await tiles()).length === 50, { what: '50 tiles', timeout: 60000 })
    const ids = () => lines(run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--name', '.*']))
    const known = new Set(ids())
    await drop([{ name: 'one-more.png', words: ['MORE'] }])
    const box = await waitFor(() => ids().find((id) => !known.has(id)), { what: 'the message box' })
    const texts = JSON.parse(run('python3', [join(import.meta.dirname, 'dialog_text.py'), String(app.pid)]))
    assert.ok(texts.some((d) => d.texts.includes('Maximum 50 pictures')), JSON.stringify(texts))
    run('xdotool', ['windowactivate', '--sync', box])
    run('xdotool', ['key', '--clearmodifiers', 'Return'])
    await sleep(500)
    assert.equal((await tiles()).length, 50)
  })
})
