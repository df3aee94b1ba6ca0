// The login window in the real app against the real lumecta-service: logging in and
// out, the service's refusals and the device limit.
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


/** The settings file as stored, or {} before the first save. */
const stored = (home) => (existsSync(join(home.configDir, 'settings.json')) ? storedSettings(home) : {})

const labels = async (app) => (await app.invoke('main', 'plugin:window|labels')).ok

/** Opens the login window from the settings window's login button; resolves when its form is there. */
async function openLogin(app) {
  await waitFor(() => app.exec('settings', `return !!document.querySelector('.settings-view[data-ready] [data-login]')`), {
    what: 'the login button in the settings window',
    // The hidden settings window may still be starting.
    timeout: 40000,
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
    await waitForDialog(app.pid, (d) => d.texts.includes(expected.msg), 'the refusal message box')
    execFileSync('xdotool', ['key', 'Return'])
    await waitFor(() => dialogsOf(app.pid).length === 0, { what: 'the message box closed' })
    assert.deepEqual(
      await app.exec('login', `return [...document.querySelectorAll('input')].map((i) => i.value)`),
      [USER, 'wrong'],
    )
    assert.ok(!stored(home).token, 'no token stored')
  })

  test('Enter twice sends one login; the login is stored, the settings window shows the nickname, the login window is gone', async () => {
    const before = service.appRequestCount('user/login')
    if (!(await labels(app)).includes('login')) await openLogin(app)
    const field = await typeLogin(app, USER, PASSWORD)
    await app.wd('POST', `/element/${field}/value`, { text: '\uE007\uE007' })
    const settings = await waitFor(
      () => {
        const now = stored(home)
        return now.token && now.user ? now : null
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
        const now = stored(home)
        return now.token === '' && now.user === null
      },
      { what: 'token and user cleared' },
    )
    await waitFor(() => app.exec('settings', `return !!document.querySelector('.settings-view[data-ready] [data-login]')`), {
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
    const field = await typeLogin(app, USER, PASSWORD)
    await app.wd('POST', `/element/${field}/value`, { text: '\uE007' })
    const expected = catalogText('ja', 'login', 'login_limit')
    await waitForDialog(app.pid, (d) => d.texts.includes(expected), 'the device-limit message box')
  })
})

