// The views' foundation in the real app against the real lumecta-service on loopback:
// the start-up launch, a void login, the session check, the locale and the tray, and
// script errors in the log file.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { App, homeWithSettings, makeHome, storedSettings, waitFor, sleep } from './harness.mjs'
import { Service } from './service.mjs'

const PASSWORD = 'e2e-password-1'
const EXPIRED = 'Your login has expired, please log in again'

let service

before(async () => {
  service = await Service.start()
  service.addUser('e2e-user', PASSWORD)
})

after(async () => {
  await service?.stop()
})


const logLines = (home) => {
  const file = join(home.configDir, 'logs/lumecta.log')
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []
}

const trayLines = (home) => logLines(home).filter((line) => line.includes('[INFO][app::utils::tray] tray menu locale '))

/** The texts of the message boxes the app shows, read through the accessibility bus. */
function dialogTexts(app) {
  try {
    const out = execFileSync('/usr/bin/python3', [join(import.meta.dirname, 'dialog_text.py'), String(app.pid)], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
      timeout: 10000,
    })
    return JSON.parse(out)
  } catch {
    return []
  }
}

const storeGet = async (app, label, key) =>
  (await app.invoke(label, 'plugin:store|get', { path: 'settings.json', key })).ok

describe('start-up launch with a stored valid token', () => {
  let app
  let home
  let stored
  let linesBefore
  before(async () => {
    stored = await service.login('e2e-user', PASSWORD)
    home = homeWithSettings({ token: stored.token, user: stored.user })
    linesBefore = service.log().split('\n').length
    app = await App.start({ home, args: ['--hidden'] })
  })
  after(() => app?.stop())

  test('the launch is signed so the service accepts it, and the renewed token is stored', async () => {
    const renewed = await waitFor(
      () => {
        const settings = storedSettings(home)
        return settings.token && settings.token !== stored.token ? settings : null
      },
      { what: 'a renewed token in settings.json' },
    )
    assert.match(renewed.token, /^[0-9a-f]{64}$/)
    assert.equal(renewed.user.id, stored.user.id)
    assert.equal(renewed.user.username, 'e2e-user')
    // Every window's store sees the new token, not only the file.
    for (const label of ['main', 'settings', 'quick']) assert.equal(await storeGet(app, label, 'token'), renewed.token)

    const launches = service.requests('user/launch')
    assert.equal(service.appRequestCount('user/launch'), 1)
    assert.equal(launches.length, 1)
    assert.match(launches[0], /-> 200 code 1$/)
    assert.ok(service.log().includes(`user/launch renewed the login of user ${stored.user.id} (startup)`))
    const since = service.log().split('\n').slice(linesBefore - 1)
    assert.deepEqual(since.filter((line) => line.includes(' refused: ')), [], 'no request of the app was refused')

    // The new token is a live login of this device; the replaced one still checks out
    // only for the service's short grace period, so it is not examined here.
    const check = await service.call('user/check', { token: renewed.token })
    assert.deepEqual([check.code, check.data.logout], [1, false])
  })

  test('user/check goes out once, from the main window only', async () => {
    await waitFor(() => service.appRequestCount('user/check') >= 1, { what: 'a user/check' })
    // Every window has long finished starting by now; no other window adds a check.
    await waitFor(async () => {
      for (const label of ['settings', 'quick']) {
        if (!(await app.exec(label, `return !!document.querySelector('.frame') && location.pathname !== '/'`))) return false
      }
      return true
    }, { what: 'settings and quick pages up' })
    await sleep(1500)
    const checks = service.requests('user/check')
    assert.equal(service.appRequestCount('user/check'), 1, checks.join('\n'))
    for (const line of checks) assert.match(line, /-> 200 code 1$/)
    // The one check is the main window's: only its view state holds the ten-minute mark.
    const marks = {}
    for (const label of ['main', 'settings', 'quick']) {
      marks[label] = await app.exec(
        label,
        `return document.querySelector('#app').__vue_app__.config.globalProperties.$pinia.state.value.view.isUserChecked`,
      )
    }
    assert.deepEqual(marks, { main: true, settings: false, quick: false })
    // The check follows the launch: it is the main window's start-up routine.
    const log = service.log()
    assert.ok(log.indexOf('POST /api/user/launch') < log.indexOf('POST /api/user/check'))
    // The check saw a live login, so the renewed login stays.
    assert.notEqual(storedSettings(home).token, '')
  })
})

// Logins the service calls void: ended on the service, or made on another device.
const VOID_LOGINS = {
  'ended by a logout': async () => {
    const login = await service.login('e2e-user', PASSWORD)
    assert.equal((await service.call('user/logout', { token: login.token })).code, 1)
    return login
  },
  'of another device': () => service.login('e2e-user', PASSWORD, { deviceId: 'e2e-another-device' }),
}

for (const [kind, makeLogin] of Object.entries(VOID_LOGINS)) {
  describe(`start-up launch with a token ${kind}`, () => {
    let app
    let home
    before(async () => {
      const { token, user } = await makeLogin()
      home = homeWithSettings({ token, user })
      app = await App.start({ home, args: ['--hidden'] })
    })
    after(() => app?.stop())

    test('clears token and user, brings up the settings window and shows the message', async () => {
      await waitFor(() => {
        const settings = storedSettings(home)
        return settings.token === '' && settings.user === null
      }, { what: 'token and user cleared in settings.json' })
      assert.equal(await storeGet(app, 'main', 'token'), '')
      assert.equal(await storeGet(app, 'settings', 'user'), null)
      await waitFor(async () => (await app.isVisible('settings')) === true, { what: 'settings window shown' })
      assert.equal(await app.isVisible('main'), false)

      const boxes = await waitFor(() => {
        const found = dialogTexts(app).filter((dialog) => dialog.texts.includes(EXPIRED))
        return found.length ? found : null
      }, { what: 'a message box with the service message', timeout: 15000 })
      assert.equal(boxes.length, 1)
      assert.ok(service.requests('user/launch').at(-1).endsWith('-> 200 code 3'))
    })
  })
}

describe('start-up launch with a token the service never issued', () => {
  let app
  let home
  let checks
  before(async () => {
    home = homeWithSettings({ token: 'ab'.repeat(32), user: { nickname: 'stale' } })
    checks = service.appRequestCount('user/check')
    app = await App.start({ home, args: ['--hidden'] })
  })
  after(() => app?.stop())

  test('the launch stores nothing and shows nothing; the session check then clears the login', async () => {
    await waitFor(() => {
      const settings = storedSettings(home)
      return settings.token === '' && settings.user === null
    }, { what: 'login cleared by the check' })
    assert.equal(service.appRequestCount('user/check'), checks + 1)
    assert.ok(service.requests('user/launch').at(-1).endsWith('-> 200 code 1'))
    await sleep(1000)
    assert.equal(await app.isVisible('settings'), false)
    assert.deepEqual(dialogTexts(app), [])
  })
})

describe('locale from the settings window', () => {
  let app
  let home
  before(async () => {
    home = homeWithSettings({ locale: 'auto' })
    app = await App.start({ home, args: ['--hidden'], env: { LANGUAGE: 'ja_JP', LANG: 'ja_JP.UTF-8' } })
  })
  after(() => app?.stop())

  /** What "auto" resolves to in this web view: its first preferred language, per the catalog's rule. */
  async function autoCode() {
    const language = await app.exec('main', 'return navigator.languages[0] || navigator.language')
    const code = language === 'zh-TW' || language === 'zh-HK' ? 'zhtw' : language.slice(0, 2)
    return ['en', 'zh', 'zhtw', 'ja'].includes(code) ? code : 'en'
  }

  test('"auto" at start: every window tells the tray the resolved code', async () => {
    const code = await autoCode()
    const lines = await waitFor(() => (trayLines(home).length >= 3 ? trayLines(home) : null), {
      what: 'three tray relabels at start',
    })
    await sleep(500)
    assert.equal(trayLines(home).length, 3)
    for (const line of lines) assert.ok(line.endsWith(`tray menu locale "${code}" -> ${code}`), line)
  })

  test('a write of locale retitles the main window at once and each window relabels the tray', async () => {
    const steps = [
      ['ja', 'ja', 'Lumectaオンライン変換'],
      ['en', 'en', 'Lumecta'],
      ['zhtw', 'zhtw', 'Lumecta'],
      // A value that is no known code behaves like "auto"; the tray is told the resolved code.
      ['klingon', null, null],
    ]
    for (const [value, code, title] of steps) {
      const before = trayLines(home).length
      const reply = await app.invoke('settings', 'plugin:store|set', { path: 'settings.json', key: 'locale', value })
      assert.deepEqual(reply, { ok: null })
      const lines = await waitFor(() => {
        const all = trayLines(home)
        return all.length >= before + 3 ? all.slice(before) : null
      }, { what: `three tray relabels for ${value}` })
      await sleep(300)
      assert.equal(trayLines(home).length, before + 3, `one relabel per window for ${value}`)
      const resolved = code ?? (await autoCode())
      for (const line of lines) assert.ok(line.endsWith(`tray menu locale "${resolved}" -> ${resolved}`), line)
      const expectedTitle = title ?? (resolved === 'ja' ? 'Lumectaオンライン変換' : 'Lumecta')
      await waitFor(async () => (await app.invoke('main', 'plugin:window|title')).ok === expectedTitle, {
        what: `main titled ${expectedTitle}`,
        timeout: 3000,
      })
      assert.equal((await app.invoke('quick', 'plugin:window|title')).ok, expectedTitle)
    }
  })
})

describe('a fixed locale at start', () => {
  let app
  let home
  before(async () => {
    home = homeWithSettings({ locale: 'en' })
    app = await App.start({ home, args: ['--hidden'], env: { LANGUAGE: 'ja_JP', LANG: 'ja_JP.UTF-8' } })
  })
  after(() => app?.stop())

  test('the tray starts in that language and no window relabels it', async () => {
    for (const label of ['main', 'settings', 'quick']) {
      await waitFor(() => app.exec(label, `return !!document.querySelector('.frame') && location.pathname !== '/'`), {
        what: `${label} page`,
      })
    }
    await sleep(1000)
    const lines = logLines(home)
    assert.equal(lines.filter((line) => line.endsWith('[INFO][app::utils::tray] tray menu starts in en')).length, 1)
    assert.deepEqual(trayLines(home), [])
    assert.equal((await app.invoke('main', 'plugin:window|title')).ok, 'Lumecta')
  })
})

describe('script errors', () => {
  let app
  let home
  before(async () => {
    home = makeHome()
    app = await App.start({ home, args: ['--hidden'] })
  })
  after(() => app?.stop())

  test('an uncaught error in a window lands in the log file with the reporter record', async () => {
    for (const label of ['main', 'quick']) {
      // The entry address redirects to its screen; the error is raised once it has.
      await waitFor(() => app.exec(label, `return !!document.querySelector('.frame') && location.pathname !== '/'`), {
        what: `${label} page`,
      })
      const text = `e2e uncaught failure in ${label}`
      await app.exec(label, `setTimeout(() => { throw new Error(${JSON.stringify(text)}) }, 0); return true`)
      const line = await waitFor(() => logLines(home).find((l) => l.includes('[ERROR]') && l.includes(text)), {
        what: `error line from ${label}`,
      })
      const start = line.indexOf(' [{')
      assert.ok(start > 0, line)
      const message = line.slice(line.indexOf('] ', line.indexOf('[ERROR]')) + 2, start)
      assert.ok(message.includes(text), message)
      const extras = JSON.parse(line.slice(start + 1))
      assert.equal(extras.length, 1)
      const [{ err, url, userAgent }] = extras
      const page = await app.exec(label, 'return [location.href, navigator.userAgent]')
      assert.deepEqual([url, userAgent], page)
      // The window's hook hands over the message text, so the record has no file of its own.
      assert.equal(err.file, 'unknown')
      assert.ok(err.msg.includes(text), err.msg)
      assert.equal(typeof err.ln, 'number')
      assert.equal(typeof err.col, 'number')
      assert.ok(err.url === false || typeof err.url === 'string')
      // The window goes on: it still answers.
      assert.equal(await app.exec(label, 'return 1 + 1'), 2)
    }
  })

  test('a thrown plain text is logged with file "unknown"', async () => {
    await app.exec('main', `setTimeout(() => { throw 'e2e plain text thrown' }, 0); return true`)
    const line = await waitFor(() => logLines(home).find((l) => l.includes('[ERROR]') && l.includes('e2e plain text thrown')), {
      what: 'plain text error line',
    })
    const [{ err }] = JSON.parse(line.slice(line.indexOf(' [{') + 1))
    assert.equal(err.file, 'unknown')
    assert.ok(err.msg.includes('e2e plain text thrown'))
  })
})
