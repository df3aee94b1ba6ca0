// Settings store, log, autostart, application id and remembered window places in
// the real app, each on a fresh home folder.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, writeFileSync, mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { App, makeHome, waitFor, recordEvents } from './harness.mjs'

const DEFAULTS = {
  user: null,
  token: '',
  locale: 'auto',
  ocr_text_lang: 'zh-Hans,zh-Hant,en-US',
  should_pop_window: true,
  should_compose_text: true,
  should_window_pin: false,
  should_img_display: true,
  should_tray_loading: true,
  should_show_btn_tips: true,
  export_file_name_format: '{y}{m}{d}_{f}',
  shortcuts_capture: '',
  shortcuts_toggle_quick: '',
  capture_mode: 'general',
  should_copy_result: true,
  should_parse_img_class: false,
  should_offline: false,
  serve_local_addr: '127.0.0.1',
  serve_local_port: 8888,
}

const store = (app, label, op, args = {}) => app.invoke(label, `plugin:store|${op}`, { path: 'settings.json', ...args })

const seenEvents = (app, label, name) =>
  app.exec(label, 'return (window.__seenEvents || []).filter((e) => e.event === arguments[0]).map((e) => e.payload)', [name])

describe('the settings store on a fresh machine', () => {
  let app
  before(async () => {
    app = await App.start({ args: ['--hidden'] })
  })
  after(() => app.stop())

  test('every key answers its default and no settings.json exists before the first save', async () => {
    for (const [key, value] of Object.entries(DEFAULTS))
      assert.deepEqual(await store(app, 'main', 'get', { key }), { ok: value }, key)
    assert.deepEqual(await store(app, 'main', 'get', { key: 'should_serve_local' }), { ok: null })
    assert.deepEqual((await store(app, 'main', 'keys')).ok, Object.keys(DEFAULTS))
    assert.equal(existsSync(join(app.home.configDir, 'settings.json')), false)
  })

  test('a change reaches every window, the writer included, and save writes one compact object', async () => {
    for (const label of ['main', 'settings', 'quick']) await recordEvents(app, label)
    assert.deepEqual(await store(app, 'settings', 'set', { key: 'locale', value: 'ja' }), { ok: null })
    for (const label of ['main', 'settings', 'quick']) {
      const changes = await waitFor(async () => {
        const seen = await seenEvents(app, label, 'store://change')
        return seen.length ? seen : null
      }, { what: `store://change in ${label}` })
      assert.deepEqual(changes.at(-1), { path: 'settings.json', key: 'locale', value: 'ja' }, label)
    }
    assert.deepEqual(await store(app, 'quick', 'get', { key: 'locale' }), { ok: 'ja' })
    assert.deepEqual(await store(app, 'main', 'save'), { ok: null })
    const text = readFileSync(join(app.home.configDir, 'settings.json'), 'utf8')
    assert.doesNotMatch(text, /\n/)
    assert.equal(JSON.parse(text).locale, 'ja')
    assert.deepEqual(await store(app, 'main', 'reset'), { ok: null })
    assert.deepEqual(await store(app, 'main', 'get', { key: 'locale' }), { ok: 'auto' })
    assert.match((await store(app, 'main', 'get', { path: 'other.json', key: 'locale' })).err, /other\.json/)
  })

  test('a view log record lands in the log file and is reported back to the views', async () => {
    await recordEvents(app, 'quick')
    assert.equal(typeof (await app.invoke('quick', 'plugin:log|log', { level: 4, message: 'e2e warning 42' })).err, 'undefined')
    await app.invoke('quick', 'plugin:log|log', { level: 2, message: 'e2e debug 43' })
    const log = readFileSync(join(app.home.configDir, 'logs/lumecta.log'), 'utf8')
    const line = log.split('\n').find((l) => l.includes('e2e warning 42'))
    assert.match(line, /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]/)
    assert.doesNotMatch(log, /e2e debug 43/)
    const lines = await waitFor(async () => {
      const seen = await seenEvents(app, 'quick', 'log://line')
      return seen.some((p) => p.message.includes('e2e warning 42')) ? seen : null
    }, { what: 'log://line event' })
    assert.ok(lines.length >= 1)
  })

  test('autostart writes an entry that starts the app hidden, and removes it', async () => {
    assert.deepEqual(await app.invoke('settings', 'plugin:autostart|is_enabled'), { ok: false })
    assert.deepEqual(await app.invoke('settings', 'plugin:autostart|enable'), { ok: null })
    assert.deepEqual(await app.invoke('settings', 'plugin:autostart|is_enabled'), { ok: true })
    const entry = readFileSync(join(app.home.env.XDG_CONFIG_HOME, 'autostart/com.orvex.lumectawin.desktop'), 'utf8')
    assert.match(entry, /^Exec="[^"]*\/bin\/lumecta" --hidden$/m)
    assert.deepEqual(await app.invoke('settings', 'plugin:autostart|disable'), { ok: null })
    assert.deepEqual(await app.invoke('settings', 'plugin:autostart|is_enabled'), { ok: false })
  })
})

test('the application id is made once and kept across starts; a deleted file gives a new one', async () => {
  const home = makeHome()
  const appIdOf = async () => {
    const app = await App.start({ args: ['--hidden'], home })
    try {
      const body = JSON.parse((await app.invoke('main', 'make_signature', { json: '{}' })).ok)
      return body.app_id
    } finally {
      await app.stop()
    }
  }
  const first = await appIdOf()
  assert.equal(readFileSync(join(home.configDir, 'appid'), 'utf8'), first)
  assert.equal(await appIdOf(), first)
  rmSync(join(home.configDir, 'appid'))
  const third = await appIdOf()
  assert.notEqual(third, first)
  assert.match(third, /^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/)
})

test('a settings file that is not JSON keeps the defaults and is not overwritten by a change', async () => {
  const home = makeHome()
  mkdirSync(home.configDir, { recursive: true })
  writeFileSync(join(home.configDir, 'settings.json'), '{"locale": "en", broken')
  const app = await App.start({ args: ['--hidden'], home })
  try {
    assert.deepEqual(await store(app, 'main', 'get', { key: 'locale' }), { ok: 'auto' })
    await store(app, 'main', 'set', { key: 'locale', value: 'zh' })
    assert.equal(readFileSync(join(home.configDir, 'settings.json'), 'utf8'), '{"locale": "en", broken')
    const log = readFileSync(join(home.configDir, 'logs/lumecta.log'), 'utf8')
    assert.match(log, /settings\.json/)
  } finally {
    await app.stop()
  }
})

test('main and quick open at their remembered size; settings ignores a remembered one', async () => {
  const home = makeHome()
  mkdirSync(home.configDir, { recursive: true })
  writeFileSync(
    join(home.configDir, '.window-state'),
    JSON.stringify({
      main: { width: 1100, height: 720, x: 40, y: 30, maximized: false, decorated: true, fullscreen: false, visible: true },
      quick: { width: 600, height: 400, x: 10, y: 10, maximized: false, decorated: true, fullscreen: false, visible: false },
      settings: { width: 1000, height: 900, x: 0, y: 0, maximized: false, decorated: true, fullscreen: false, visible: true },
    }),
  )
  const app = await App.start({ args: ['--hidden'], home })
  try {
    const sizes = {}
    for (const label of ['main', 'quick', 'settings']) {
      await app.invoke('main', 'show_window', { label })
      sizes[label] = await waitFor(async () => {
        const s = await app.exec(label, 'return [innerWidth, innerHeight]')
        return s[0] > 0 ? s : null
      }, { what: `${label} size` })
    }
    assert.deepEqual(sizes, { main: [1100, 720], quick: [600, 400], settings: [800, 500] })
  } finally {
    await app.stop()
  }
})
