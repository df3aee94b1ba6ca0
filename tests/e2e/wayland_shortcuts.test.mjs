// Global shortcuts in a Wayland session: the desktop's GlobalShortcuts portal (our
// stand-in backend behind the real portal front end) binds them with the stored
// accelerators as preferred triggers, the app reports what the desktop bound, and
// the desktop's Activated signal starts the capture (the overlay appears). Without a
// shortcut portal the registration fails with a text that names the command to bind.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { App, waitFor, sleep, homeWithSettings, settingsViewReady } from './harness.mjs'
import { WaylandSession, waylandStackInstalled } from './wayland.mjs'

const skip = waylandStackInstalled() ? false : 'the Wayland test stack is not installed (./x setup)'

const overlays = (desktop) => desktop.windows().filter((w) => w.name === 'Lumecta screen capture')

/** What the stand-in desktop was last asked to bind, as [{id, description, trigger}]. */
const bound = (desktop) => {
  const state = JSON.parse(readFileSync(desktop.shortcutsFile, 'utf8'))
  return (state.last && state.sessions[state.last]) || []
}

const describeShortcut = (app, shortcut) => app.invoke('main', 'plugin:global-shortcut|describe', { shortcut })

/** The note under a shortcut row of the settings view ("" when it has none). */
const rowNote = (app, which) =>
  app.exec('settings', `return document.querySelector('[data-note="shortcut_${which}"]')?.textContent.trim() ?? ''`)

describe('global shortcuts through the desktop portal', { skip }, () => {
  let desktop
  let app
  before(async () => {
    desktop = await WaylandSession.start({ portals: 'wlr' })
    // The settings view registers the stored shortcuts at start, as after any restart.
    const home = homeWithSettings({ shortcuts_capture: 'Control + Shift + A', shortcuts_toggle_quick: 'Alt + Q' })
    app = await App.start({ home, env: desktop.appEnv() })
    await settingsViewReady(app)
  })
  after(async () => {
    await app?.stop()
    await desktop?.stop()
  })

  test('the stored accelerators are the preferred triggers; the rows show what the desktop bound', async () => {
    await waitFor(() => bound(desktop).length === 2, { timeout: 30000, what: 'both shortcuts bound at start' })
    const byId = Object.fromEntries(bound(desktop).map((b) => [b.id, b.trigger]))
    assert.deepEqual(byId, { capture: 'CTRL+SHIFT+a', 'toggle-quick': 'ALT+q' })
    // The stand-in desktop describes its bindings in words of its own.
    assert.deepEqual(await describeShortcut(app, 'ctrl+shift+a'), {
      ok: { facility: 'desktop', trigger: 'CTRL+SHIFT+a (stand-in desktop)' },
    })
    assert.deepEqual(await describeShortcut(app, 'Ctrl+Q'), { ok: { facility: 'desktop', trigger: null } })
    assert.deepEqual(await app.invoke('main', 'plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+Shift+A' }), {
      ok: true,
    })
    await app.exec('settings', `document.querySelector('[data-section="quick"]').click()`)
    await waitFor(async () => (await rowNote(app, 'capture')).endsWith('CTRL+SHIFT+a (stand-in desktop)'), {
      what: 'the capture row showing the desktop\'s binding',
    })
    assert.equal(await rowNote(app, 'capture'), 'The desktop bound this shortcut to: CTRL+SHIFT+a (stand-in desktop)')
    assert.equal(await rowNote(app, 'toggle_quick'), 'The desktop bound this shortcut to: ALT+q (stand-in desktop)')
  })

  test('keys changed in the desktop\'s own settings reach the row', async () => {
    desktop.rebindShortcut('toggle-quick', 'LOGO+q')
    await waitFor(async () => (await rowNote(app, 'toggle_quick')).endsWith('LOGO+q (stand-in desktop)'), {
      what: 'the toggle row showing the keys the user chose in the desktop',
    })
    assert.deepEqual(await describeShortcut(app, 'Alt + Q'), {
      ok: { facility: 'desktop', trigger: 'LOGO+q (stand-in desktop)' },
    })
  })

  test('Activated from the desktop starts the capture: the overlay appears; Escape ends it', async () => {
    desktop.activateShortcut('capture')
    await waitFor(() => (overlays(desktop).length === 2 ? true : null), { timeout: 60000, what: 'the overlay on both outputs' })
    await sleep(300)
    await desktop.key(1)
    await waitFor(() => overlays(desktop).length === 0, { timeout: 20000, what: 'the overlays gone after Escape' })
  })

  test('Activated for the toggle shortcut shows the quick window, and again hides it', async () => {
    for (const visible of [true, false]) {
      desktop.activateShortcut('toggle-quick')
      await waitFor(async () => ((await app.isVisible('quick')) === visible ? true : null), {
        what: `the quick window ${visible ? 'shown' : 'hidden'}`,
      })
    }
  })

  test('the desktop ends the session: the rows say nothing is bound; the next change binds again', async () => {
    desktop.endShortcutSession()
    await waitFor(async () => (await rowNote(app, 'capture')) === 'The desktop has not bound keys for this shortcut yet; choose them in your desktop’s keyboard settings.', {
      what: 'the capture row saying nothing is bound',
    })
    assert.deepEqual(await describeShortcut(app, 'Control + Shift + A'), { ok: { facility: 'desktop', trigger: null } })
    desktop.activateShortcut('capture')
    await sleep(1000)
    assert.equal(overlays(desktop).length, 0, 'an ended session acts no more')
  })

  test('new keys for a row: the desktop gets a fresh session with both shortcuts; the old keys no longer act', async () => {
    // The settings view registers the new keys first, then removes the old ones. A
    // portal session binds once, so every change is bound in a new session.
    assert.deepEqual(await app.invoke('main', 'set_capture_shortcut', { shortcut: 'Super+F5' }), {
      ok: 'set capture shortcut success',
    })
    assert.deepEqual(await app.invoke('main', 'plugin:global-shortcut|unregister', { shortcut: 'Control + Shift + A' }), {
      ok: null,
    })
    await waitFor(
      () => {
        const byId = Object.fromEntries(bound(desktop).map((b) => [b.id, b.trigger]))
        return byId.capture === 'LOGO+F5' && byId['toggle-quick'] === 'ALT+q'
      },
      { what: 'both shortcuts bound again, capture to its new keys' },
    )
    assert.deepEqual(await describeShortcut(app, 'Super+F5'), {
      ok: { facility: 'desktop', trigger: 'LOGO+F5 (stand-in desktop)' },
    })
    assert.deepEqual(await describeShortcut(app, 'Control + Shift + A'), { ok: { facility: 'desktop', trigger: null } })
    // The same keys for a second purpose would leave the desktop two actions for them.
    const twice = await app.invoke('main', 'set_toggle_window_visible_shortcut', { label: 'quick', shortcut: 'Super+F5' })
    assert.match(twice.err, /already registered/)
    // The renewed session still acts.
    desktop.activateShortcut('capture')
    await waitFor(() => overlays(desktop).length === 2, { timeout: 60000, what: 'the overlay from the renewed session' })
    await sleep(300)
    await desktop.key(1)
    await waitFor(() => overlays(desktop).length === 0, { timeout: 20000, what: 'the overlays gone after Escape' })
  })
})

describe('global shortcuts without a shortcut portal', { skip }, () => {
  let desktop
  let app
  before(async () => {
    desktop = await WaylandSession.start({ portals: 'none' })
    app = await App.start({ env: desktop.appEnv() })
  })
  after(async () => {
    await app?.stop()
    await desktop?.stop()
  })

  test('registration fails with how to bind the command; describe says none', async () => {
    const reply = await app.invoke('main', 'set_capture_shortcut', { shortcut: 'Ctrl+Shift+A' })
    assert.match(reply.err, /lumecta --capture/)
    assert.deepEqual(await describeShortcut(app, 'Ctrl+Shift+A'), { ok: { facility: 'none', trigger: null } })
    assert.deepEqual(await app.invoke('main', 'plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+Shift+A' }), {
      ok: false,
    })
  })
})
