// Shared steps of the image text screen's end-to-end tests: the real lumecta-service
// and provider stand-ins on loopback, the real app, and pictures and PDFs made at test
// time and dropped on the board the way another program's drag would.
import assert from 'node:assert/strict'
import { before, after } from 'node:test'
import { execFileSync, spawn, spawnSync } from 'node:child_process'
import net from 'node:net'
import { mkdtempSync, mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { App, BUILD, sleep, waitFor } from './harness.mjs'

const ROOT = resolve(import.meta.dirname, '../..')
export const run = (cmd, args, options = {}) => execFileSync(cmd, args, { encoding: 'utf8', ...options })
// The system Python, which has the readers the tests use (python3-docx, gi).
export const PYTHON = '/usr/bin/python3'
export const lines = (text) => text.split('\n').filter(Boolean)

/**
 * Starts lumecta-service and lumecta-providers on loopback through the project's own
 * script, then restarts the service with the text engines whose stand-ins take
 * picture-sized requests (the Youdao stand-in refuses form bodies over 8 KiB).
 */
export async function startServices() {
  const dir = mkdtempSync(join(tmpdir(), 'lumecta-image-text-'))
  const out = spawnSync(join(ROOT, 'tools/run-services.sh'), [BUILD, dir], { encoding: 'utf8' })
  if (out.status !== 0) throw new Error(`services did not start: ${out.stderr}`)
  const [servicePid, ...others] = lines(out.stdout).map(Number)
  process.kill(servicePid, 'SIGTERM')
  const config = join(dir, 'service.json')
  const settings = JSON.parse(readFileSync(config, 'utf8'))
  settings.engines.text = { xunfei: 1, baidu: 1 }
  writeFileSync(config, JSON.stringify(settings), { mode: 0o600 })
  const { host, port } = { host: settings.listen.address, port: settings.listen.port }
  await waitFor(async () => !(await portOpen(host, port)), { what: 'the first service stopped' })
  const child = spawn(join(BUILD, 'bin/lumecta-service'), ['--config', config, 'serve'], {
    stdio: ['ignore', openSync(join(dir, 'lumecta-service.log'), 'a'), openSync(join(dir, 'lumecta-service.log'), 'a')],
  })
  await waitFor(() => portOpen(host, port), { what: 'lumecta-service listening' })
  return { dir, pids: [child.pid, ...others] }
}

function portOpen(host, port) {
  return new Promise((resolveOpen) => {
    const socket = net.connect({ host, port }, () => {
      socket.destroy()
      resolveOpen(true)
    })
    socket.on('error', () => resolveOpen(false))
  })
}

/** Stops both servers and waits until their ports are free for the next test file. */
export async function stopServices(services) {
  for (const pid of services?.pids ?? []) {
    try {
      process.kill(pid, 'SIGTERM')
    } catch {
      // Already gone.
    }
  }
  if (!services) return
  const settings = JSON.parse(readFileSync(join(services.dir, 'service.json'), 'utf8'))
  const providers = JSON.parse(readFileSync(join(services.dir, 'providers.json'), 'utf8'))
  for (const { address, port } of [settings.listen, providers.listen]) {
    await waitFor(async () => !(await portOpen(address, port)), { what: `port ${port} free`, timeout: 15000 })
  }
}

/** The batches the service recorded, oldest first. */
export function batches(services) {
  const script = `import json, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute('SELECT batch_id, batch_count, nonce FROM batches ORDER BY created_at, rowid').fetchall()
print(json.dumps(rows))`
  return JSON.parse(run(PYTHON, ['-c', script, join(services.dir, 'service.db')]))
}

let app

/** Starts the app and waits for its home screen; the steps below work in its main window. */
export async function openScreen(options = {}) {
  app = await App.start(options)
  await waitFor(() => page(`return !!document.querySelector('[data-testid=image-text-screen]')`), {
    what: 'the image text screen',
    timeout: 30000,
  })
  return app
}

export async function page(script, args = []) {
  return app.exec('main', script, args)
}

export async function pageAsync(script, args = []) {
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
export async function drop(specs) {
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
    const drag = (type) => {
      let event = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true })
      if (!event.dataTransfer) {
        event = new Event(type, { bubbles: true, cancelable: true })
        Object.defineProperty(event, 'dataTransfer', { value: dt })
      }
      board.dispatchEvent(event)
    }
    drag('dragenter')
    await new Promise((r) => requestAnimationFrame(r))
    const lit = board.classList.contains('highlighted')
    drag('drop')
    await new Promise((r) => requestAnimationFrame(r))
    return { lit, after: board.classList.contains('highlighted') }`,
    [specs],
  )
  assert.equal(result.failed, undefined, result.failed)
  return result
}

export const tiles = () =>
  page(`return [...document.querySelectorAll('.tile')].map((t) => ({
    name: t.querySelector('.tile-name').textContent, state: t.dataset.state, hash: t.dataset.hash }))`)

export const click = (selector) =>
  page(`const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true`, [selector])

export const viewerText = () => page(`const e = document.querySelector('.ql-editor'); return e ? e.innerText : null`)

export async function clearList() {
  await click('[data-testid=remove-all]')
  await waitFor(async () => (await tiles()).length === 0, { what: 'an empty list' })
}

export async function closeViewer() {
  await page(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`)
  await waitFor(async () => !(await page(`return !!document.querySelector('[data-testid=result-viewer]')`)), { what: 'viewer closed', timeout: 20000 })
}

export const b64 = (buffer) => Buffer.from(buffer).toString('base64')

// Screenshots of the screen in both themes, kept as artefacts for a person to review.
const SHOTS = join(BUILD, 'e2e-artifacts')
export async function shoot(name) {
  mkdirSync(SHOTS, { recursive: true })
  for (const theme of ['light', 'dark']) {
    await page(`window.__lumectaEmit('theme://changed', arguments[0])`, [theme])
    await sleep(300)
    const png = await app.wd('GET', '/screenshot')
    writeFileSync(join(SHOTS, `image_text-${name}-${theme}.png`), Buffer.from(png, 'base64'))
  }
  await page(`window.__lumectaEmit('theme://changed', 'light')`)
}

/** Waits for the app's next new top-level window (a dialog) and returns its X id. */
export async function nextWindow(action, what) {
  const ids = () => lines(run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--name', '.*']))
  const known = new Set(ids())
  await action()
  return waitFor(() => ids().find((id) => !known.has(id)), { what, timeout: 20000 })
}

/**
 * Registers the hooks of a test file that needs the servers and the app: both start
 * before its first test and stop after its last. The returned record fills in then.
 */
export function withServicesAndScreen() {
  const context = { services: undefined, app: undefined }
  before(async () => {
    context.services = await startServices()
    context.app = await openScreen()
  })
  after(async () => {
    await context.app?.stop()
    await stopServices(context.services)
  })
  return context
}
