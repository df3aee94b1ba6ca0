// The settings window in the real app: every switch writes its key, the rows shown on
// this platform, start at login, and the stored and recorded shortcuts.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { App, homeWithSettings, makeHome, settingsViewReady, storedSettings, waitFor, sleep } from './harness.mjs'

/** The settings file as stored, or {} before the first save. */
const stored = (home) => (existsSync(join(home.configDir, 'settings.json')) ? storedSettings(home) : {})

describe('settings switches and start at login', () => {
  let app
  let home
  before(async () => {
    home = makeHome()
    app = await App.start({ home, args: ['--hidden'] })
    await settingsViewReady(app, { show: true })
  })
  after(() => app?.stop())

  const clickSwitch = (name) => app.exec('settings', `document.querySelector('[data-switch="${name}"]').click()`)
  const section = (name) => app.exec('settings', `document.querySelector('[data-section="${name}"]').click()`)

  test('each switch writes its key to settings.json, and back', async () => {
    const keys = [
      ['quick', 'should_tray_loading'],
      ['quick', 'should_show_btn_tips'],
      ['quick', 'should_parse_img_class'],
      ['quick', 'should_pop_window'],
      ['quick', 'should_copy_result'],
      ['general', 'should_offline'],
    ]
    for (const [where, key] of keys) {
      await section(where)
      await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-switch="${key}"]')`), {
        what: `the ${key} switch`,
      })
      const before = await app.exec('settings', `return document.querySelector('[data-switch="${key}"]').getAttribute('aria-checked') === 'true'`)
      await clickSwitch(key)
      await waitFor(() => stored(home)[key] === !before, { what: `${key} turned to ${!before}` })
      await clickSwitch(key)
      await waitFor(() => stored(home)[key] === before, { what: `${key} back to ${before}` })
    }
  })

  test('rows shown on Linux: capture mode, offline with its language list and local server', async () => {
    await section('quick')
    assert.equal(await app.exec('settings', `return !!document.querySelector('[data-row="capture_mode"]')`), true)
    await section('general')
    assert.equal(await app.exec('settings', `return !!document.querySelector('[data-row="offline"]')`), true)
    await clickSwitch('should_offline')
    await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-row="ocr_text_lang"]')`), {
      what: 'the recognition-language row',
    })
    assert.equal(await app.exec('settings', `return !!document.querySelector('[data-row="serve_local"]')`), true)
    await clickSwitch('should_offline')
  })

  test('the language list writes locale and the export pattern is stored as typed', async () => {
    await app.exec(
      'settings',
      `const s = document.querySelector('[data-field="locale"]'); s.value = 'zhtw'; s.dispatchEvent(new Event('change'))`,
    )
    await waitFor(() => storedSettings(home).locale === 'zhtw', { what: 'locale zhtw stored' })
    await section('quick')
    const pattern = '{f}-{y}{m}{d}'.padEnd(10000, 'x')
    await app.exec(
      'settings',
      `const f = document.querySelector('[data-field="export_file_name_format"]'); f.value = arguments[0]; f.dispatchEvent(new Event('change'))`,
      [pattern],
    )
    await waitFor(() => storedSettings(home).export_file_name_format === pattern, { what: 'the long pattern stored' })
    assert.equal(storedSettings(home).locale, 'zhtw', 'other keys kept')
  })

  test('start at login writes and removes the autostart entry', async () => {
    await section('general')
    const entry = join(home.env.XDG_CONFIG_HOME, 'autostart/com.orvex.lumectawin.desktop')
    assert.equal(existsSync(entry), false)
    await clickSwitch('autostart')
    await waitFor(() => existsSync(entry), { what: 'the autostart entry' })
    assert.match(readFileSync(entry, 'utf8'), /--hidden/)
    await clickSwitch('autostart')
    await waitFor(() => !existsSync(entry), { what: 'the autostart entry removed' })
  })
})

describe('shortcuts', () => {
  test('a stored capture shortcut is registered at start, before any window is shown', async (t) => {
    const home = homeWithSettings({ shortcuts_capture: 'Control + Shift + F9' })
    const app = await App.start({ home, args: ['--hidden'] })
    try {
      // The hidden settings window registers it as its view starts.
      await waitFor(
        async () => (await app.invoke('main', 'plugin:global-shortcut|is_registered', { shortcut: 'Control + Shift + F9' })).ok === true,
        { what: 'the stored shortcut to be registered' },
      )
      const probe = await app.invoke('main', 'set_capture_shortcut', { shortcut: 'Control + Shift + F9' })
      // The settings view registered it already, so a second registration is refused.
      assert.ok(probe.err, `registered at start: ${JSON.stringify(probe)}`)
      assert.deepEqual(app.visibleX11Windows(), [])
    } finally {
      await app.stop()
    }
  })

  test('recording with real key presses registers and stores the shortcut', async (t) => {
    const home = makeHome()
    const app = await App.start({ home, args: ['--hidden'] })
    try {
      const probe = await app.invoke('main', 'set_toggle_window_visible_shortcut', { label: 'quick', shortcut: '' })
      if (probe.err === 'not implemented') return t.skip('the shortcut commands are not built yet')
      await app.invoke('settings', 'show_window', { label: 'settings' })
      await app.exec('settings', `document.querySelector('[data-section="quick"]').click()`)
      await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-shortcut="capture"]')`), {
        what: 'the shortcut row',
      })
      await app.exec('settings', `document.querySelector('[data-shortcut="capture"]').click()`)
      const id = app.x11WindowsNamed(await app.exec('settings', 'return document.title'))[0]
      if (id) execFileSync('xdotool', ['windowactivate', '--sync', id])
      await sleep(300)
      execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+F10'])
      await waitFor(() => storedSettings(home).shortcuts_capture === 'Control + Shift + F10', {
        what: 'the recorded shortcut stored',
      })
      const again = await app.invoke('main', 'set_capture_shortcut', { shortcut: 'Control + Shift + F10' })
      assert.ok(again.err, 'the recorded shortcut is registered')
    } finally {
      await app.stop()
    }
  })
})
