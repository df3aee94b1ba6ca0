// Helpers for driving the quick window in the real app: the own service and the
// provider stand-ins, pictures made at test time, the screenshot event, the clipboard,
// dialogs and what the window shows. Shared by the end-to-end tests and the benchmark.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { before, after } from 'node:test'
import { App, sleep, waitFor } from './harness.mjs'
import { confirmTypedPath } from './dialogs.mjs'
import { Providers } from './providers.mjs'
import { Service } from './service.mjs'

export const ROOT = resolve(import.meta.dirname, '../..')

export function run(cmd, args, options = {}) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], ...options })
  } catch {
    return ''
  }
}

/** Starts the app hidden and waits until its quick window listens for pictures. */
export async function startQuickApp() {
  const app = await App.start({ args: ['--hidden'] })
  await waitFor(() => app.exec('quick', `return document.documentElement.dataset.quickReady === 'true'`), { what: 'quick view ready' })
  return app
}

/**
 * For a suite of quick window tests: the services and the app, started before its first
 * test (tooltips on) and stopped after its last. `started` receives the app and the services.
 */
export function quickWindowSuite(started) {
  let services
  let app
  before(async () => {
    services = await startServices()
    app = await startQuickApp()
    await setSetting(app, 'should_show_btn_tips', true)
    started(app, services)
  })
  after(async () => {
    await app?.stop()
    await services?.stop()
  })
}

/** Whether the shell has a command yet; a command not built answers "not implemented". */
export const built = async (app, cmd, args) => (await app.invoke('quick', cmd, args)).err !== 'not implemented'

/** The own service and the provider stand-ins on loopback; recognition needs no login here. */
export async function startServices({ text = 'baidu' } = {}) {
  const providers = await Providers.start()
  const service = await Service.start({
    config: {
      allow_anonymous_recognition: true,
      engines: { text: { [text]: 1 }, table: 'tencent', latex: 'xunfei' },
      providers: providers.serviceProviders(),
    },
  })
  return {
    providers,
    service,
    stop: async () => {
      await service.stop()
      await providers.stop()
    },
  }
}

export const clipboard = () => run('xclip', ['-o', '-selection', 'clipboard'])

/** Waits until the clipboard holds something other than `before`. */
export const clipboardChange = (before, what) =>
  waitFor(() => {
    const now = clipboard()
    return now !== before ? { text: now } : null
  }, { timeout: 60000, interval: 200, what })

/** A PNG screenshot of known words, drawn by the quick window's own canvas. */
export async function wordsPicture(app, lines, { width = 1920, height = 1080 } = {}) {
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
export async function codePicture(format, text) {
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
export function emitScreenshot(app, dataUrl) {
  return app.exec('quick', `window.__lumectaEmit('lumecta://screenshot', { data_url: arguments[0] })`, [dataUrl])
}

export const setSetting = (app, key, value) => app.invoke('quick', 'plugin:store|set', { path: 'settings.json', key, value })

/** What the quick window shows: the picture, the result pane's text, busy or not. */
export const shown = (app) =>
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
export const chooseClass = (app, value) =>
  app.exec(
    'quick',
    `const select = document.querySelector('.class-select')
     select.value = arguments[0]
     select.dispatchEvent(new Event('change'))`,
    [value],
  )

/** Records every value of `processing` the window reads while a run goes on. */
export const watchTray = (app) =>
  app.exec(
    'quick',
    `window.__trayValues = []
     const ipc = window.webkit.messageHandlers.ipc
     clearInterval(window.__trayTimer)
     window.__trayTimer = setInterval(() => {
       ipc.postMessage({ cmd: 'g_read', args: { key: 'processing' }, label: 'quick' }).then((r) => window.__trayValues.push(r.ok))
     }, 15)`,
  )
export const trayValues = (app) => app.exec('quick', `clearInterval(window.__trayTimer); return window.__trayValues`)

/** The texts of the app's message boxes, read through the accessibility bus. */
export const dialogTexts = (app) => {
  const out = run('/usr/bin/python3', [join(import.meta.dirname, 'dialog_text.py'), String(app.pid)])
  try {
    return JSON.parse(out || '[]')
  } catch {
    return []
  }
}

export const mapped = (app) =>
  run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--class', 'lumecta']).split('\n').filter(Boolean).map(Number)

export function transientFor(id) {
  const match = /window id # (0x[0-9a-f]+)/.exec(run('xprop', ['-id', String(id), 'WM_TRANSIENT_FOR']))
  return match ? Number(match[1]) : null
}

/** Waits for a dialog of the app, works it with keys, and waits until it is gone. */
export async function answerDialog(app, keys) {
  const id = await waitFor(() => mapped(app).find((window) => transientFor(window) !== null), { what: 'a dialog', timeout: 15000 })
  run('xdotool', ['windowactivate', '--sync', String(id)])
  await sleep(300)
  let typed = false
  for (const key of keys) {
    if (key.type) run('xdotool', ['type', '--delay', '10', key.type])
    else if (key === 'Return' && typed) await confirmTypedPath(id)
    else run('xdotool', ['key', '--clearmodifiers', key])
    typed ||= Boolean(key.type)
    await sleep(200)
  }
  await waitFor(() => !mapped(app).includes(id), { what: 'the dialog closed' })
}

/** Clicks a result button by its accessible label. */
export const clickButton = (app, label) =>
  app.exec('quick', `[...document.querySelectorAll('.result-tools button')].find((b) => b.getAttribute('aria-label') === arguments[0]).click()`, [label])

/**
 * Records every bridge call of the quick window in `window.__calls` with the time it was
 * sent and answered, and, for provider replies that say it (Server-Timing), how long the
 * stand-in took to answer. `window.__answered`, when set, hears of every answer, and
 * `window.__rewriteWords`, when set, replaces the lines of a text provider's reply.
 */
export const instrumentBridge = (app) =>
  app.exec(
    'quick',
    `window.__calls = []
     // The page's handle on the channel is a wrapper the engine may collect and make anew,
     // dropping the patch below; holding it keeps the patched one.
     const ipc = (window.__patchedIpc ??= window.webkit.messageHandlers.ipc)
     if (!ipc.__instrumented) {
       const post = ipc.postMessage.bind(ipc)
       const rewritten = (message, reply) => {
         const rewrite = window.__rewriteWords
         if (!rewrite || message.cmd !== 'plugin:http|fetch' || !/\\/rest\\/2\\.0\\/ocr\\//.test(message.args.url) || reply.ok?.status !== 200) return reply
         const bytes = Uint8Array.from(atob(reply.ok.body), (c) => c.charCodeAt(0))
         const body = JSON.parse(new TextDecoder().decode(bytes))
         // The given lines in place of what was read, one below the other.
         const first = body.words_result[0]
         body.words_result = rewrite.map((words, i) => ({ ...first, words, location: { ...first.location, top: first.location.top + i * 90 } }))
         body.words_result_num = rewrite.length
         const text = new TextEncoder().encode(JSON.stringify(body))
         let binary = ''
         for (const byte of text) binary += String.fromCharCode(byte)
         return { ok: { ...reply.ok, body: btoa(binary) } }
       }
       ipc.postMessage = (message) => {
         const entry = { cmd: message.cmd, url: message.args?.url, start: performance.now() }
         window.__calls.push(entry)
         return post(message).then((reply) => {
           entry.end = performance.now()
           // The provider stand-in says how long it took to answer (Server-Timing).
           const timing = reply?.ok?.headers?.find?.(([name]) => name.toLowerCase() === 'server-timing')
           const answered = timing && /dur=([0-9.]+)/.exec(timing[1])
           if (answered) entry.answered = Number(answered[1])
           window.__answered?.(entry)
           return rewritten(message, reply)
         })
       }
       ipc.__instrumented = true
     }`,
  )

/** Keeps the replies of provider requests the window makes, so exports can be compared with them. */
export const recordHttp = (app) =>
  app.exec(
    'quick',
    `window.__httpReplies = []
     // The page's handle on the channel is a wrapper the engine may collect and make anew,
     // dropping the patch below; holding it keeps the patched one.
     const ipc = (window.__patchedIpc ??= window.webkit.messageHandlers.ipc)
     if (!ipc.__wrapped) {
       const post = ipc.postMessage.bind(ipc)
       ipc.postMessage = (message) => post(message).then((reply) => {
         if (message.cmd === 'plugin:http|fetch') window.__httpReplies.push({ url: message.args.url, reply })
         return reply
       })
       ipc.__wrapped = true
     }`,
  )

