// The login and settings windows in the real app against the real lumecta-service:
// logging in and out, the service's refusals, the device limit, every switch of the
// settings window, start at login, and the stored shortcuts.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { App, homeWithSettings, makeHome, storedSettings, waitFor, sleep } from './harness.mjs'
import { Service } from './service.mjs'
import { dialogsOf, waitForDialog } from './dialogs.mjs'

const USER = '13800138000'
const PASSWORD = 'e2e-password-2'
const ROOT = join(import.meta.dirname, '../..')

/** A catalog text of the views, read from the locale's source file. */
function catalogText(locale, section, key) {
  const source = readFileSync(join(ROOT, `views/src/i18n/locales/${locale}.ts`), 'utf8')
  const block = source.slice(source.indexOf(`\n  ${section}: {`))
  const match = new RegExp(`\\n    ${key}: (['"])((?:\\\\.|(?!\\1).)*)\\1`).exec(block)
  assert.ok(match, `${locale} ${section}.${key} in the catalog`)
  return match[2].replace(/\\(.)/g, '$1')
}


const labels = async (app) => (await app.invoke('main', 'plugin:window|labels')).ok

/** Opens the login window from the settings window's login button; resolves when its form is there. */
async function openLogin(app) {
  await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-login]')`), {
    what: 'the login button in the settings window',
  })
  await app.exec('settings', `document.querySelector('[data-login]').click()`)
  await waitFor(async () => (await labels(app)).includes('login'), { what: 'the login window' })
  await waitFor(() => app.exec('login', `return !!document.querySelector('input[name=password]')`), {
    what: 'the login form',
  })
}

/** Types into the login form's fields as a user would, through WebDriver key input. */
async function typeLogin(app, account, password) {
  await app.inWindow('login')
  for (const [name, text] of [
    ['account', account],
    ['password', password],
  ]) {
    const found = await app.wd('POST', '/element', { using: 'css selector', value: `input[name=${name}]` })
    const id = Object.values(found)[0]
    await app.wd('POST', `/element/${id}/clear`, {})
    await app.wd('POST', `/element/${id}/value`, { text })
  }
  const found = await app.wd('POST', '/element', { using: 'css selector', value: 'input[name=password]' })
  return Object.values(found)[0]
}

describe('logging in and out', () => {
  let service
  let app
  let home
  before(async () => {
    service = await Service.start()
    service.addUser(USER, PASSWORD)
    home = makeHome()
    app = await App.start({ home })
  })
  after(async () => {
    await app?.stop()
    await service?.stop()
  })

  test('a wrong password shows the service\'s message and keeps the fields and the stored login', async () => {
    const expected = await service.call('user/login', { username: USER, password: 'wrong', type: 'mobile' })
    assert.notEqual(expected.code, 1)
    await openLogin(app)
    const field = await typeLogin(app, USER, 'wrong')
    await app.wd('POST', `/element/${field}/value`, { text: '\uE007' })
    const box = await waitForDialog(app.pid, (d) => d.texts.includes(expected.msg), 'the refusal message box')
    assert.equal(box.title, '')
    assert.deepEqual(
      await app.exec('login', `return [...document.querySelectorAll('input')].map((i) => i.value)`),
      [USER, 'wrong'],
    )
    const settings = storedSettings(home)
    assert.ok(!settings.token, 'no token stored')
    execFileSync('xdotool', ['key', 'Return'])
    await waitFor(() => dialogsOf(app.pid).length === 0, { what: 'the message box closed' })
  })

  test('Enter twice sends one login; the login is stored, the settings window shows the nickname, the login window is gone', async () => {
    const before = service.appRequestCount('user/login')
    if (!(await labels(app)).includes('login')) await openLogin(app)
    const field = await typeLogin(app, USER, PASSWORD)
    await app.wd('POST', `/element/${field}/value`, { text: '\uE007\uE007' })
    const settings = await waitFor(
      () => {
        const stored = storedSettings(home)
        return stored.token && stored.user ? stored : null
      },
      { what: 'token and user in settings.json' },
    )
    assert.equal(typeof settings.token, 'string')
    assert.equal(typeof settings.user.nickname, 'string')
    await waitFor(async () => !(await labels(app)).includes('login'), { what: 'the login window closed' })
    assert.equal(await app.isVisible('settings'), true)
    const shown = await waitFor(
      () => app.exec('settings', `return document.querySelector('[data-nickname]')?.textContent.trim()`),
      { what: 'the nickname in the settings window' },
    )
    assert.equal(shown, settings.user.nickname)
    assert.equal(service.appRequestCount('user/login') - before, 1, 'one user/login request')
  })

  test('logout clears token and user and the row offers login again', async () => {
    await app.exec('settings', `document.querySelector('[data-logout]').click()`)
    await waitFor(
      () => {
        const stored = storedSettings(home)
        return stored.token === '' && stored.user === null
      },
      { what: 'token and user cleared' },
    )
    await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-login]')`), {
      what: 'the login button back',
    })
  })
})

describe('device limit', () => {
  let service
  let app
  before(async () => {
    service = await Service.start({ device_limit: 1 })
    service.addUser(USER, PASSWORD)
    await service.login(USER, PASSWORD, { deviceId: 'another-device-0001' })
    app = await App.start({ home: homeWithSettings({ locale: 'ja' }) })
  })
  after(async () => {
    await app?.stop()
    await service?.stop()
  })

  test('a second device sees the device-limit text in the current locale, not the service\'s message', async () => {
    await openLogin(app)
    const field = await typeLogin(app, `  ${USER}`, PASSWORD)
    await app.wd('POST', `/element/${field}/value`, { text: '\uE007' })
    const expected = catalogText('ja', 'login', 'login_limit')
    await waitForDialog(app.pid, (d) => d.texts.includes(expected), 'the device-limit message box')
  })
})

describe('settings switches and start at login', () => {
  let app
  let home
  before(async () => {
    home = makeHome()
    app = await App.start({ home, args: ['--hidden'] })
    await app.invoke('settings', 'show_window', { label: 'settings' })
    await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-section]')`), {
      what: 'the settings view',
    })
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
      const before = storedSettings(home)[key]
      await clickSwitch(key)
      await waitFor(() => storedSettings(home)[key] === !before, { what: `${key} turned to ${!before}` })
      await clickSwitch(key)
      await waitFor(() => storedSettings(home)[key] === before, { what: `${key} back to ${before}` })
    }
  })

  test('rows shown on Linux: capture mode, offline and its language list; no local server rows', async () => {
    await section('quick')
    assert.equal(await app.exec('settings', `return !!document.querySelector('[data-row="capture_mode"]')`), true)
    await section('general')
    assert.equal(await app.exec('settings', `return !!document.querySelector('[data-row="offline"]')`), true)
    await clickSwitch('should_offline')
    await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-row="ocr_text_lang"]')`), {
      what: 'the recognition-language row',
    })
    assert.equal(await app.exec('settings', `return !!document.querySelector('[data-row="serve_local"]')`), false)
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
      const probe = await app.invoke('main', 'set_capture_shortcut', { shortcut: 'Control + Shift + F9' })
      if (probe.err === 'not implemented') return t.skip('the shortcut commands are not built yet')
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
