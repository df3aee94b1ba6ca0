// The whole journey a user makes in a Wayland session, with real parts throughout:
// the desktop's shortcut (the portal's Activated, or `lumecta --capture` from a second
// start) opens our overlay on the Screenshot portal's picture, a drag selects words
// shown on the screen, the quick window recognises them through the own service and
// the provider stand-ins, and its automatic copy is what another program pastes.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { App, runDirect, waitFor, sleep } from './harness.mjs'
import { WaylandSession, waylandStackInstalled } from './wayland.mjs'
import { startServices } from './quick_helpers.mjs'
import { squeeze } from './recognition_world.mjs'

const skip = waylandStackInstalled() ? false : 'the Wayland test stack is not installed (./x setup)'

const overlays = (desktop) => desktop.windows().filter((w) => w.name === 'Lumecta screen capture')

// Where the words are drawn in the main window's page, in CSS pixels (the compositor's
// logical pixels), and the part of it the drag selects.
const WORDS_AT = { left: 80, top: 80 }
const SELECT = { left: 40, top: 40, right: 1100, bottom: 320 }

/** Covers the main window's page with black words on white, as any program on screen could show them. */
const showWords = (app, lines) =>
  app.exec(
    'main',
    `const [lines, at] = arguments
     let board = document.getElementById('journey-words')
     if (!board) {
       board = document.createElement('div')
       board.id = 'journey-words'
       board.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#fff;color:#111;font:56px "DejaVu Sans",sans-serif;line-height:90px'
       document.body.appendChild(board)
     }
     board.style.padding = at.top + 'px 0 0 ' + at.left + 'px'
     board.replaceChildren(...lines.map((line) => Object.assign(document.createElement('div'), { textContent: line })))
     return true`,
    [lines, WORDS_AT],
  )

describe('the Wayland journey: shortcut, overlay, drag, recognised text on the clipboard', { skip }, () => {
  let desktop
  let services
  let app

  /** The main window's place in the layout, once it is the only window of the app on screen. */
  const mainWindow = async () => {
    await app.invoke('main', 'plugin:window|hide', { label: 'quick' })
    return waitFor(
      () => {
        const shown = desktop.windows().filter((w) => w.pid === app.pid && w.visible && w.name === 'Lumecta')
        return shown.length === 1 && shown[0].rect.width > SELECT.right ? shown[0].rect : null
      },
      { what: 'the main window alone on screen' },
    )
  }

  /** Drags over the words once the overlay covers both outputs, and waits for them on the clipboard. */
  const selectAndPaste = async (rect, lines) => {
    await waitFor(() => overlays(desktop).length === 2, { timeout: 60000, what: 'the overlay on both outputs' })
    // An overlay may be mapped a moment before it takes input under load.
    await sleep(500)
    await desktop.drag(rect.x + SELECT.left, rect.y + SELECT.top, rect.x + SELECT.right, rect.y + SELECT.bottom)
    await waitFor(() => overlays(desktop).length === 0, { what: 'the overlays gone after the drag' })
    const wanted = squeeze(lines.join(''))
    const pasted = await waitFor(
      () => {
        const text = desktop.paste()
        return squeeze(text).includes(wanted) ? text : null
      },
      { timeout: 60000, interval: 300, what: `"${lines.join(' / ')}" readable with wl-paste` },
    )
    assert.equal(pasted, pasted.trim(), 'the automatic copy is trimmed')
    assert.equal(await app.isVisible('quick'), true, 'the quick window popped up with the result')
  }

  before(async () => {
    desktop = await WaylandSession.start({ portals: 'wlr' })
    services = await startServices()
    app = await App.start({ env: desktop.appEnv() })
    await waitFor(() => app.exec('quick', `return document.documentElement.dataset.quickReady === 'true'`), {
      timeout: 30000,
      what: 'the quick view ready',
    })
  })
  after(async () => {
    await app?.stop()
    await services?.stop()
    await desktop?.stop()
  })

  test('the desktop reports the capture shortcut pressed: the words reach wl-paste', async () => {
    assert.deepEqual(await app.invoke('main', 'set_capture_shortcut', { shortcut: 'Ctrl+Shift+A' }), {
      ok: 'set capture shortcut success',
    })
    const lines = ['Wayland shortcut journey', 'reads this line too']
    await showWords(app, lines)
    const rect = await mainWindow()
    await sleep(300)
    desktop.activateShortcut('capture')
    await selectAndPaste(rect, lines)
  })

  test('lumecta --capture from a second start: the same journey', async () => {
    const lines = ['Second start capture', 'works on Wayland']
    await showWords(app, lines)
    const rect = await mainWindow()
    await sleep(300)
    const started = await runDirect(['--capture'], { ...app.home.env, ...desktop.appEnv() })
    assert.equal(started.code, 0, started.stderr)
    await selectAndPaste(rect, lines)
  })
})
