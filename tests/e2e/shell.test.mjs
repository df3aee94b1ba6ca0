// The real app under Xvfb: start-up, the window set, the bridge and its errors.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import net from 'node:net'
import { execFileSync, spawn } from 'node:child_process'
import { App, BINARY, makeHome, runDirect, waitFor, sleep } from './harness.mjs'

const LABELS = ['main', 'settings', 'quick']

describe('start-up without --hidden', () => {
  let app
  before(async () => {
    app = await App.start()
  })
  after(() => app.stop())

  test('shows only main; settings and quick exist hidden', async () => {
    assert.deepEqual((await app.invoke('main', 'plugin:window|labels')).ok, LABELS)
    await waitFor(async () => (await app.isVisible('main')) === true, { what: 'main visible' })
    assert.equal(await app.isVisible('settings'), false)
    assert.equal(await app.isVisible('quick'), false)
    assert.equal(app.visibleX11Windows().length, 1)
  })

  test('windows have their titles and inner sizes', async () => {
    const expected = { main: ['Lumecta', 950, 650], settings: ['Settings', 800, 500], quick: ['Lumecta', 850, 620] }
    for (const [label, [title, width, height]] of Object.entries(expected)) {
      assert.equal((await app.invoke(label, 'plugin:window|title')).ok, title, label)
      await app.invoke('main', 'show_window', { label })
      const size = await waitFor(async () => {
        const s = await app.exec(label, 'return [innerWidth, innerHeight]')
        return s[0] === width && s[1] === height ? s : null
      }, { what: `${label} at ${width}x${height}` })
      assert.deepEqual(size, [width, height])
      if (label !== 'main') await app.invoke(label, 'plugin:window|hide')
    }
  })

  test('each window opens its route and knows its label', async () => {
    const routes = { main: 'image-ocr', settings: 'settings', quick: 'quick' }
    for (const label of LABELS) {
      const [route, window] = await waitFor(
        () => app.exec(label, `const f = document.querySelector('.frame'); const meta = document.querySelector('meta[name="lumecta-window"]'); return f && location.pathname !== '/' ? [location.pathname.split('/')[1], JSON.parse(meta.getAttribute('content')).label] : null`),
        { what: `${label} page` },
      )
      assert.equal(route, routes[label])
      assert.equal(window, label)
    }
  })

  test('a second instance exits 0 at once and the first keeps answering', async () => {
    const second = await runDirect([], app.home.env)
    assert.equal(second.code, 0)
    assert.equal(second.stderr, '')
    assert.ok(app.alive())
    assert.deepEqual(await app.invoke('main', 'g_read', { key: 'processing' }), { ok: 'false' })
    assert.equal(await app.isVisible('main'), true)
  })

  test('closing main with the window manager hides it and the process lives', async () => {
    await app.invoke('main', 'show_window', { label: 'main' })
    const [id] = await waitFor(() => app.visibleX11Windows(), { what: 'main mapped' })
    execFileSync('wmctrl', ['-i', '-c', `0x${Number(id).toString(16)}`])
    await waitFor(async () => (await app.isVisible('main')) === false, { what: 'main hidden' })
    assert.ok(app.alive())
    assert.deepEqual((await app.invoke('main', 'plugin:window|labels')).ok, LABELS)
    assert.deepEqual(await app.invoke('main', 'show_window', { label: 'main' }), { ok: null })
    assert.equal(await app.isVisible('main'), true)
  })
})

describe('start-up with --hidden', () => {
  let app
  before(async () => {
    app = await App.start({ args: ['--hidden'] })
  })
  after(() => app.stop())

  test('shows no window; all three exist', async () => {
    assert.deepEqual((await app.invoke('main', 'plugin:window|labels')).ok, LABELS)
    await sleep(500)
    for (const label of LABELS) assert.equal(await app.isVisible(label), false, label)
    assert.deepEqual(app.visibleX11Windows(), [])
  })

  test('show_window brings main up', async () => {
    assert.deepEqual(await app.invoke('settings', 'show_window', { label: 'main' }), { ok: null })
    assert.equal(await app.isVisible('main'), true)
  })
})

test('an unknown command-line option still shows main', async () => {
  // A parse failure also leaves automation off, so this start is watched from the display.
  const home = makeHome()
  const child = spawn(BINARY, ['--no-such-flag'], { env: { ...process.env, ...home.env }, stdio: 'ignore' })
  try {
    const visible = await waitFor(() => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid), '--name', '^Lumecta$'], {
          encoding: 'utf8',
        }).trim()
      } catch {
        return ''
      }
    }, { what: 'main window mapped' })
    assert.equal(visible.split('\n').length, 1)
  } finally {
    child.kill('SIGKILL')
  }
})

describe('window operations', () => {
  let app
  before(async () => {
    app = await App.start()
  })
  after(() => app.stop())

  test('show_window restores a minimised settings window, shown and focused', async () => {
    await app.invoke('main', 'show_window', { label: 'settings' })
    await app.invoke('main', 'plugin:window|minimize', { label: 'settings' })
    await waitFor(async () => (await app.invoke('main', 'plugin:window|is_minimized', { label: 'settings' })).ok, {
      what: 'settings minimised',
    })
    assert.deepEqual(await app.invoke('main', 'show_window', { label: 'settings' }), { ok: null })
    await waitFor(async () => !(await app.invoke('main', 'plugin:window|is_minimized', { label: 'settings' })).ok, {
      what: 'settings restored',
    })
    assert.equal(await app.isVisible('settings'), true)
    await waitFor(() => app.exec('settings', 'return document.hasFocus()'), { what: 'settings focused' })
  })

  test('show_window hidden while minimised comes back normal', async () => {
    await app.invoke('main', 'plugin:window|minimize', { label: 'main' })
    await waitFor(async () => (await app.invoke('settings', 'plugin:window|is_minimized', { label: 'main' })).ok, {
      what: 'main minimised',
    })
    await app.invoke('settings', 'plugin:window|hide', { label: 'main' })
    await app.invoke('settings', 'show_window', { label: 'main' })
    await waitFor(async () => !(await app.invoke('settings', 'plugin:window|is_minimized', { label: 'main' })).ok, {
      what: 'main normal',
    })
    assert.equal(await app.isVisible('main'), true)
  })

  test('show_window for a label without a window fails and the app lives', async () => {
    const reply = await app.invoke('main', 'show_window', { label: 'login' })
    assert.match(reply.err, /login/)
    assert.ok(app.alive())
  })

  test('show_login_window keeps the first route, and builds anew after the window closed', async () => {
    const [first, second] = await app.invokeMany('main', [
      ['show_login_window', { section: 'login', service: 'single' }],
      ['show_login_window', { section: 'other', service: 'double' }],
    ])
    assert.deepEqual(first, { ok: null })
    assert.deepEqual(second, { ok: null })
    const labels = (await app.invoke('main', 'plugin:window|labels')).ok
    assert.deepEqual(labels.filter((l) => l === 'login'), ['login'])
    const loginUrl = () => app.exec('login', 'return location.pathname + location.search')
    assert.equal(await waitFor(loginUrl, { what: 'login page' }), '/login?section=login&service=single')
    assert.equal(await app.isVisible('login'), true)

    // Closing the login window destroys it.
    const [id] = app.x11WindowsNamed('Lumecta').filter((w) => {
      try {
        return execFileSync('xdotool', ['getwindowgeometry', w], { encoding: 'utf8' }).includes('700x490')
      } catch {
        return false
      }
    })
    assert.ok(id, 'the login window is on the display at 700x490')
    execFileSync('wmctrl', ['-i', '-c', `0x${Number(id).toString(16)}`])
    await waitFor(async () => !(await app.invoke('main', 'plugin:window|labels')).ok.includes('login'), {
      what: 'login destroyed',
    })
    assert.deepEqual(await app.invoke('main', 'show_login_window', { section: 'again', service: 'x' }), { ok: null })
    app.handles.delete('login')
    assert.equal(await waitFor(loginUrl, { what: 'new login page' }), '/login?section=again&service=x')
  })
})

describe('the command bridge', () => {
  let app
  before(async () => {
    app = await App.start({ args: ['--hidden'] })
  })
  after(() => app.stop())

  test('g_read answers null for a key never written, then the stored string', async () => {
    assert.deepEqual(await app.invoke('main', 'g_read', { key: 'e2e-key' }), { ok: null })
    assert.deepEqual(await app.invoke('settings', 'g_insert', { key: 'e2e-key', value: 'v1' }), { ok: null })
    assert.deepEqual(await app.invoke('quick', 'g_read', { key: 'e2e-key' }), { ok: 'v1' })
    assert.deepEqual(await app.invoke('main', 'g_read', { key: 'capturing' }), { ok: 'false' })
    assert.deepEqual(await app.invoke('main', 'g_read', { key: 'capture_mode' }), { ok: 'general' })
  })

  test('the bridge error texts', async () => {
    const cases = [
      ['read_file_string', {}, 'command read_file_string missing required key file'],
      ['set_tray_icon', { isProcessing: 'true' }, 'invalid args `isProcessing` for command `set_tray_icon`: invalid type: string "true", expected a boolean'],
      ['g_insert', { key: 'k', value: 5 }, 'invalid args `value` for command `g_insert`: invalid type: integer `5`, expected a string'],
      ['no_such_command', {}, 'command no_such_command not found'],
      ['G_READ', { key: 'x' }, 'command G_READ not found'],
      ['show_window ', { label: 'main' }, 'command show_window  not found'],
    ]
    for (const [cmd, args, err] of cases) assert.deepEqual(await app.invoke('main', cmd, args), { err }, cmd)
  })

  test('trigger_global answers the payload and checks the event name', async () => {
    const payload = JSON.stringify({ path: 'settings.json', key: 'capture_mode', value: ' dynamic ' })
    assert.deepEqual(await app.invoke('settings', 'trigger_global', { event: 'store://change', payload }), { ok: payload })
    assert.deepEqual(await app.invoke('main', 'g_read', { key: 'capture_mode' }), { ok: 'dynamic' })
    assert.match((await app.invoke('settings', 'trigger_global', { event: 'bad event!', payload: '{}' })).err, /event/)
    assert.match((await app.invoke('settings', 'trigger_global', { event: 'store://change' })).err, /payload/)
    assert.ok(app.alive())
  })

  test('set_tray_icon answers null and switches processing on and off', async () => {
    assert.deepEqual(await app.invoke('main', 'set_tray_icon', { isProcessing: true }), { ok: null })
    assert.deepEqual(await app.invoke('main', 'g_read', { key: 'processing' }), { ok: 'true' })
    assert.deepEqual(await app.invoke('main', 'set_tray_icon', { isProcessing: false }), { ok: null })
    assert.deepEqual(await app.invoke('main', 'g_read', { key: 'processing' }), { ok: 'false' })
  })

  test('malformed messages get an error reply and the process keeps running', async () => {
    const cases = [
      ['not an object', 42],
      ['a list', ['g_read']],
      ['no command name', { args: {} }],
      ['command name not a string', { cmd: 7, args: {} }],
      ['arguments not an object', { cmd: 'g_read', args: ['key'] }],
    ]
    for (const [what, message] of cases) {
      const reply = await app.post('main', message)
      assert.equal(typeof reply.err, 'string', what)
      assert.match(reply.err, /invalid bridge message/, what)
    }
    assert.ok(app.alive())
    assert.deepEqual(await app.invoke('main', 'g_read', { key: 'processing' }), { ok: 'false' })
  })

  test('overlapping requests each get their own reply', async () => {
    const calls = []
    for (let i = 0; i < 40; i++) {
      calls.push(['g_insert', { key: `k${i}`, value: `v${i}` }])
      calls.push(['trigger_global', { event: 'e2e/echo', payload: `p${i}` }])
      calls.push(['g_read', { key: 'capturing' }])
    }
    const replies = await app.invokeMany('quick', calls)
    for (let i = 0; i < 40; i++) {
      assert.deepEqual(replies[3 * i], { ok: null })
      assert.deepEqual(replies[3 * i + 1], { ok: `p${i}` })
      assert.deepEqual(replies[3 * i + 2], { ok: 'false' })
    }
    const stored = await app.invokeMany('main', calls.slice(0, 3).map((_, i) => ['g_read', { key: `k${i * 13}` }]))
    assert.deepEqual(stored, [{ ok: 'v0' }, { ok: 'v13' }, { ok: 'v26' }])
  })
})

describe('the asset scheme', () => {
  let app
  before(async () => {
    app = await App.start({ args: ['--hidden'] })
  })
  after(() => app.stop())

  const fetchInPage = (path) =>
    app.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        fetch(arguments[0]).then(async (r) => done({ status: r.status, type: r.headers.get('content-type'),
          csp: r.headers.get('content-security-policy'), body: (await r.text()).slice(0, 300) }), (e) => done({ error: String(e) }))`,
      args: [path],
    })

  test('serves the entry page for unknown routes, with the content policy', async () => {
    await app.inWindow('main')
    for (const path of ['/', '/no/such/route', '/settings/', '/index']) {
      const page = await fetchInPage(path)
      assert.equal(page.status, 200, path)
      assert.match(page.type, /^text\/html/, path)
      assert.match(page.body, /lumecta-window/, path)
      assert.match(page.csp, /script-src 'self' lumecta: blob:/, path)
    }
  })

  test('serves scripts with their content type', async () => {
    await app.inWindow('main')
    const src = await app.wd('POST', '/execute/sync', {
      script: 'return document.querySelector("script[type=module]").getAttribute("src")',
      args: [],
    })
    const script = await fetchInPage(src)
    assert.equal(script.status, 200)
    assert.match(script.type, /^text\/javascript/)
    assert.doesNotMatch(script.body, /<!doctype/i)
    const encoded = await fetchInPage(src.replace('/assets/', '/%61ssets/'))
    assert.match(encoded.type, /^text\/javascript/)
  })

  test('an unknown route in the address bar falls back to the entry view', async () => {
    await app.inWindow('quick')
    await app.wd('POST', '/url', { url: 'lumecta://localhost/definitely/not/a/route' })
    const route = await waitFor(
      () => app.wd('POST', '/execute/sync', { script: "return document.querySelector('.frame') && location.pathname !== '/definitely/not/a/route' ? location.pathname.split('/')[1] : null", args: [] }),
      { what: 'entry view' },
    )
    assert.equal(route, 'image-ocr')
  })
})

test('a settings file with capture_mode " dynamic " gives "dynamic"; a broken one "general"', async () => {
  for (const [text, expected] of [
    ['{"capture_mode": " dynamic "}', 'dynamic'],
    ['{"capture_mode": 5}', 'general'],
    ['not json', 'general'],
    ['', 'general'],
  ]) {
    const home = makeHome()
    execFileSync('mkdir', ['-p', home.configDir])
    execFileSync('sh', ['-c', `printf '%s' "$1" > "$2"`, 'sh', text, `${home.configDir}/settings.json`])
    const app = await App.start({ args: ['--hidden'], home })
    try {
      assert.deepEqual(await app.invoke('main', 'g_read', { key: 'capture_mode' }), { ok: expected }, text)
    } finally {
      await app.stop()
    }
  }
})

test('without --automation the inspector server stays closed even when asked for', async () => {
  const home = makeHome()
  const port = 40000 + Math.floor(Math.random() * 20000)
  const env = { ...process.env, ...home.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}`, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port + 1}` }
  const child = spawn(BINARY, [], { env, stdio: 'ignore' })
  try {
    await waitFor(() => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid), '--name', '^Lumecta$'], { encoding: 'utf8' }).trim()
      } catch {
        return ''
      }
    }, { what: 'main window mapped' })
    await sleep(500)
    for (const p of [port, port + 1]) {
      const connected = await new Promise((resolve) => {
        const socket = net.connect(p, '127.0.0.1')
        socket.on('connect', () => (socket.destroy(), resolve(true)))
        socket.on('error', () => resolve(false))
      })
      assert.equal(connected, false, `port ${p}`)
    }
  } finally {
    child.kill('SIGKILL')
  }
})
