// The desktop plug-ins in the real app: message boxes and file dialogs owned by the
// calling window, the clipboard, the browser opener, the theme and system facts.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, writeFileSync, readFileSync, existsSync, chmodSync, realpathSync } from 'node:fs'
import { join } from 'node:path'
import { App, makeHome, waitFor, sleep } from './harness.mjs'
import { commOf, descendants } from '../../bench/lib/proc.mjs'

function run(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
  } catch {
    return ''
  }
}

const lines = (text) => text.split('\n').filter(Boolean)

/** The app's mapped top-level windows (its own and its dialogs), as X ids. */
const mappedWindows = (app) =>
  lines(run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--class', 'lumecta'])).map(Number)

/** The window an X window is transient for, or null. */
function transientFor(id) {
  const match = /window id # (0x[0-9a-f]+)/.exec(run('xprop', ['-id', String(id), 'WM_TRANSIENT_FOR']))
  return match ? Number(match[1]) : null
}

/** The window's title; an empty title reads as the empty text, a missing one as null. */
function windowTitle(id) {
  const match = /^_NET_WM_NAME\(UTF8_STRING\) = (?:"(.*)")?$/m.exec(run('xprop', ['-id', String(id), '_NET_WM_NAME']))
  return match ? (match[1] ?? '') : null
}

/** The X id of the mapped app window with that title. */
function ownerId(app, title) {
  const args = ['search', '--onlyvisible', '--pid', String(app.pid), '--name', `^${title}$`]
  const ids = lines(run('xdotool', args)).map(Number)
  assert.equal(ids.length, 1, `one mapped window titled ${title}`)
  return ids[0]
}

/** Waits for a mapped dialog transient for `owner` (an X id, or a test of one); returns its X id. */
function dialogOf(app, owner) {
  const owned = typeof owner === 'function' ? owner : (id) => id === owner
  return waitFor(() => mappedWindows(app).find((id) => owned(transientFor(id))), {
    what: `a dialog owned by window ${owner}`,
  })
}

async function press(id, key) {
  run('xdotool', ['windowactivate', '--sync', String(id)])
  await sleep(200)
  run('xdotool', ['key', '--clearmodifiers', key])
}

async function typeText(id, text) {
  run('xdotool', ['windowactivate', '--sync', String(id)])
  await sleep(200)
  run('xdotool', ['type', '--delay', '20', text])
}

function gone(app, id) {
  return waitFor(() => !mappedWindows(app).includes(id), { what: `dialog ${id} closed` })
}

/**
 * Calls `op` of the dialog plug-in from `label`, waits for its dialog, lets `act`
 * work it, and resolves with the reply and what was seen of the dialog.
 */
async function throughDialog(app, label, owner, op, args, act) {
  const pending = app.invoke(label, `plugin:dialog|${op}`, args)
  const id = await dialogOf(app, owner)
  const seen = { title: windowTitle(id) }
  await act(id)
  const reply = await pending
  await gone(app, id)
  return { reply, ...seen }
}

describe('message boxes', () => {
  let app
  let main
  before(async () => {
    app = await App.start()
    await waitFor(async () => (await app.isVisible('main')) === true, { what: 'main visible' })
    main = ownerId(app, 'Lumecta')
  })
  after(() => app.stop())

  test('a message box without a title is owned by the caller, keeps an empty title and answers null', async () => {
    const { reply, title } = await throughDialog(app, 'main', main, 'message', { message: 'Saved' }, (id) =>
      press(id, 'Return'),
    )
    assert.deepEqual(reply, { ok: null })
    assert.equal(title, '')
  })

  test('every kind of message box shows its title and Escape answers null too', async () => {
    for (const kind of ['info', 'warning', 'error']) {
      const { reply, title } = await throughDialog(
        app, 'main', main, 'message', { message: `a ${kind}`, title: `Title ${kind}`, kind },
        (id) => press(id, 'Escape'),
      )
      assert.deepEqual(reply, { ok: null }, kind)
      assert.equal(title, `Title ${kind}`)
    }
  })

  test('ask and confirm answer true on Return and false on Escape or a close by the window manager', async () => {
    const cases = [
      ['ask', 'Return', true],
      ['ask', 'Escape', false],
      ['confirm', 'Return', true],
      ['confirm', 'Escape', false],
      ['confirm', 'close', false],
    ]
    for (const [op, action, expected] of cases) {
      const { reply } = await throughDialog(
        app, 'main', main, op, { message: `${op} ${action}?`, okLabel: 'Go_on', cancelLabel: 'Stop' },
        (id) => (action === 'close' ? run('wmctrl', ['-i', '-c', `0x${id.toString(16)}`]) : press(id, action)),
      )
      assert.deepEqual(reply, { ok: expected }, `${op} answered by ${action}`)
    }
  })

  test('a box asked for by the hidden settings window shows on its own instead of on main', async () => {
    const pending = app.invoke('settings', 'plugin:dialog|confirm', { message: 'Reset?' })
    const id = await waitFor(() => mappedWindows(app).find((window) => window !== main), { what: 'a dialog' })
    assert.equal(transientFor(id), null)
    await press(id, 'Return')
    assert.deepEqual(await pending, { ok: true })
    await gone(app, id)
  })

  test('a box whose window is destroyed closes with it and answers as cancelled', async () => {
    for (const [op, cancelled] of [['ask', false], ['message', null]]) {
      await app.invoke('main', 'show_login_window', { section: 'login', service: 'single' })
      const login = await waitFor(() => mappedWindows(app).find((id) => id !== main), { what: 'login mapped' })
      // Asked in the name of the login window from main's page, so that the
      // answer still has a page to reach once the login window is gone.
      await app.exec(
        'main',
        `window.__owned = undefined;
         window.webkit.messageHandlers.ipc.postMessage({ cmd: 'plugin:dialog|${op}', args: { message: 'Owned' }, label: 'login' })
           .then((reply) => (window.__owned = reply))`,
      )
      const id = await dialogOf(app, login)
      assert.deepEqual(await app.invoke('main', 'plugin:window|close', { label: 'login' }), { ok: null })
      await gone(app, id)
      const reply = await waitFor(() => app.exec('main', 'return window.__owned'), { what: `${op} answered` })
      assert.deepEqual(reply, { ok: cancelled }, op)
      assert.deepEqual(mappedWindows(app), [main])
    }
  })

  test('an open box blocks input to its own window and not to the others', async () => {
    const countClicks = `window.__clicks = 0; document.addEventListener('mousedown', () => window.__clicks++, true)`
    const clicks = (label) => app.exec(label, 'return window.__clicks')
    const clickAt = async (id) => {
      run('xdotool', ['mousemove', '--window', String(id), '20', '20', 'click', '1'])
      await sleep(400)
    }
    // Asked from a page without waiting, so the driver stays free meanwhile.
    const ask = (label) =>
      app.exec(
        label,
        `window.__answer = undefined;
         window.webkit.messageHandlers.ipc.postMessage({ cmd: 'plugin:dialog|message', args: { message: 'Blocking' }, label: '${label}' })
           .then((reply) => (window.__answer = reply))`,
      )
    const answered = (label) => waitFor(() => app.exec(label, 'return window.__answer'), { what: `${label} answered` })

    await app.exec('main', countClicks)
    await ask('main')
    const mainBox = await dialogOf(app, main)
    await clickAt(main)
    assert.equal(await clicks('main'), 0, 'main takes no input under its box')
    await press(mainBox, 'Return')
    assert.deepEqual(await answered('main'), { ok: null })
    await gone(app, mainBox)
    await clickAt(main)
    assert.equal(await clicks('main'), 1, 'main takes input again')

    await app.invoke('main', 'show_window', { label: 'quick' })
    const quick = await waitFor(() => mappedWindows(app).find((id) => id !== main), { what: 'quick mapped' })
    await ask('quick')
    const quickBox = await dialogOf(app, quick)
    run('xdotool', ['windowactivate', '--sync', String(main)])
    await clickAt(main)
    assert.equal(await clicks('main'), 2, 'a box on quick leaves main usable')
    await press(quickBox, 'Return')
    assert.deepEqual(await answered('quick'), { ok: null })
    await gone(app, quickBox)
    await app.invoke('quick', 'plugin:window|hide')
  })

  test('the event loop keeps answering other requests while a box is open', async () => {
    await app.inWindow('main')
    const early = await app.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        const ipc = window.webkit.messageHandlers.ipc;
        window.__box = ipc.postMessage({ cmd: 'plugin:dialog|ask', args: { message: 'Still there?' }, label: 'main' })
          .then((reply) => (window.__boxReply = reply));
        ipc.postMessage({ cmd: 'plugin:os|info', args: {}, label: 'main' }).then(done, (e) => done({ rejected: String(e) }))`,
      args: [],
    })
    assert.equal(early.ok.platform, 'linux')
    const id = await dialogOf(app, main)
    await press(id, 'Return')
    const reply = await waitFor(() => app.exec('main', 'return window.__boxReply'), { what: 'ask answered' })
    assert.deepEqual(reply, { ok: true })
    await gone(app, id)
  })

  test('malformed requests are refused with a clear error and show no dialog', async () => {
    const cases = [
      ['message', {}, /missing string argument `message`/],
      ['message', { message: 'x', kind: 'fatal' }, /unknown message kind fatal/],
      ['ask', { message: 'x', okLabel: 3 }, /`okLabel` must be a string/],
      ['open', { multiple: 'yes' }, /`multiple` must be a boolean/],
      ['open', { filters: { name: 'x' } }, /`filters` must be a list/],
      ['open', { filters: [{ name: 'Images', extensions: ['p/ng'] }] }, /filter Images: invalid file extension "p\/ng"/],
      ['save', { filters: [{ name: 'Any', extensions: ['*.txt'] }] }, /invalid file extension/],
      ['save', { defaultPath: 7 }, /`defaultPath` must be a string/],
      ['shout', { message: 'x' }, /unknown operation shout of plugin dialog/],
    ]
    for (const [op, args, pattern] of cases) {
      const reply = await app.invoke('main', `plugin:dialog|${op}`, args)
      assert.match(reply.err ?? '', pattern, `${op} ${JSON.stringify(args)}`)
    }
    await sleep(300)
    assert.deepEqual(mappedWindows(app), [main])
  })
})

describe('file dialogs', () => {
  let app
  let main
  let dir
  before(async () => {
    const home = makeHome()
    mkdirSync(join(home.home, 'pictures', 'nested'), { recursive: true })
    dir = realpathSync(join(home.home, 'pictures'))
    for (const name of ['a.png', 'B.PNG', 'c.txt']) writeFileSync(join(dir, name), 'x')
    app = await App.start({ home })
    await waitFor(async () => (await app.isVisible('main')) === true, { what: 'main visible' })
    main = ownerId(app, 'Lumecta')
  })
  after(() => app.stop())

  test('open and save dialogs are owned by the caller and a cancel answers null', async () => {
    for (const op of ['open', 'save']) {
      const { reply, title } = await throughDialog(app, 'main', main, op, { title: `Pick ${op}` }, (id) =>
        press(id, 'Escape'),
      )
      assert.deepEqual(reply, { ok: null }, op)
      assert.equal(title, `Pick ${op}`)
    }
  })

  test('save proposes the folder and name of defaultPath and answers the typed path', async () => {
    const proposed = await throughDialog(app, 'main', main, 'save', { defaultPath: join(dir, 'result.txt') }, (id) =>
      press(id, 'Return'),
    )
    assert.deepEqual(proposed.reply, { ok: join(dir, 'result.txt') })

    const typed = join(dir, 'nested', 'typed.docx')
    const answered = await throughDialog(
      app, 'main', main, 'save', { defaultPath: dir, filters: [{ name: 'Word', extensions: ['docx'] }] },
      async (id) => {
        await press(id, 'ctrl+a')
        await typeText(id, typed)
        await press(id, 'Return')
      },
    )
    assert.deepEqual(answered.reply, { ok: typed })
  })

  test('open answers the typed path, a list when multiple, and a folder in directory mode', async () => {
    const single = await throughDialog(app, 'main', main, 'open', { defaultPath: dir }, async (id) => {
      await press(id, 'ctrl+l')
      await typeText(id, join(dir, 'c.txt'))
      await press(id, 'Return')
    })
    assert.deepEqual(single.reply, { ok: join(dir, 'c.txt') })

    const multiple = await throughDialog(app, 'main', main, 'open', { defaultPath: dir, multiple: true }, async (id) => {
      await press(id, 'ctrl+l')
      await typeText(id, join(dir, 'a.png'))
      await press(id, 'Return')
    })
    assert.deepEqual(multiple.reply, { ok: [join(dir, 'a.png')] })

    const folder = await throughDialog(app, 'main', main, 'open', { directory: true, defaultPath: dir }, async (id) => {
      await press(id, 'ctrl+l')
      await typeText(id, join(dir, 'nested') + '/')
      await press(id, 'Return')
    })
    assert.deepEqual(folder.reply, { ok: join(dir, 'nested') })
  })

  test('an extension filter matches names in any letter case and hides other files', async () => {
    // Everything listed is selected but the folder (listed last), then Open is pressed.
    const { reply } = await throughDialog(
      app, 'main', main, 'open',
      { defaultPath: dir, multiple: true, filters: [{ name: 'Pictures', extensions: ['png'] }] },
      async (id) => {
        await sleep(500)
        for (const key of ['ctrl+a', 'ctrl+End', 'ctrl+space', 'alt+o']) await press(id, key)
      },
    )
    assert.deepEqual([...(reply.ok ?? [])].sort(), [join(dir, 'B.PNG'), join(dir, 'a.png')])
  })
})

describe('clipboard, browser and system facts', () => {
  let app
  let home
  let opened
  let browserEnvironment
  before(async () => {
    home = makeHome()
    // A stand-in browser registered as the handler of http and https: it only
    // writes down the address it was given.
    opened = join(home.home, 'opened.txt')
    browserEnvironment = join(home.home, 'browser-environment.txt')
    const browser = join(home.home, 'fake-browser.sh')
    // It also writes down the web process settings it was started with.
    writeFileSync(
      browser,
      `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n` +
        `printf 'Malloc=%s GLIBC_TUNABLES=%s WEBKIT_SKIA_ENABLE_CPU_RENDERING=%s\\n' "\${Malloc-}" "\${GLIBC_TUNABLES-}" "\${WEBKIT_SKIA_ENABLE_CPU_RENDERING-}" >> '${browserEnvironment}'\n`,
    )
    chmodSync(browser, 0o755)
    const applications = join(home.env.XDG_DATA_HOME, 'applications')
    mkdirSync(applications, { recursive: true })
    writeFileSync(
      join(applications, 'fake-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${browser} %u\n` +
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
    )
    writeFileSync(
      join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n',
    )
    app = await App.start({ home })
  })
  after(() => app.stop())

  test('written text is on the clipboard selection while the app lives, and a later write replaces it', async () => {
    for (const text of ['Lumecta ✓ 文字\nsecond line', 'replaced']) {
      assert.deepEqual(await app.invoke('main', 'plugin:clipboard|write_text', { text }), { ok: null })
      assert.equal(run('xclip', ['-o', '-selection', 'clipboard']), text)
    }
    assert.match((await app.invoke('main', 'plugin:clipboard|write_text', { text: 5 })).err, /`text`/)
    assert.equal(run('xclip', ['-o', '-selection', 'clipboard']), 'replaced')
  })

  test('only http and https addresses with a host reach the browser', async () => {
    const refused = [
      'file:///etc/passwd',
      'javascript:alert(1)',
      'JavaScript:alert(1)',
      'mailto:someone@example.com',
      'data:text/html,hi',
      'ftp://example.com/',
      '/etc/passwd',
      'http:example.com',
      'https:///path',
      'https://example.com/a b',
      'https://example.com/\nfile:///etc/passwd',
      '',
    ]
    for (const url of refused) {
      const reply = await app.invoke('main', 'plugin:opener|open_url', { url })
      assert.ok(reply.err, `${JSON.stringify(url)} refused`)
    }
    assert.match((await app.invoke('main', 'plugin:opener|open_url', { url: 'file:///etc/passwd' })).err, /only http: and https:/)
    await sleep(500)
    assert.equal(existsSync(opened), false)

    // Shell syntax in an address stays text: the browser gets the address as it is.
    const marker = join(home.home, 'pwned')
    const accepted = ['https://example.com/page?q=1&r=2', `HTTP://example.com/$(touch\${IFS}${marker})`]
    for (const url of accepted)
      assert.deepEqual(await app.invoke('main', 'plugin:opener|open_url', { url }), { ok: null }, url)
    await waitFor(() => existsSync(opened) && lines(readFileSync(opened, 'utf8')).length === 2, {
      what: 'the browser started twice',
    })
    assert.deepEqual(lines(readFileSync(opened, 'utf8')).sort(), [...accepted].sort())
    assert.equal(existsSync(marker), false)
  })

  test('the web process gets the settings for picture work and keeps its hardened heaps; a browser started for an address gets none', async () => {
    // In the sandbox the web process is a grandchild of the app.
    const webProcess = descendants(app.pid).find((pid) => commOf(pid).startsWith('WebKitWebProces'))
    assert.ok(webProcess, 'the app has a web process')
    const environment = readFileSync(`/proc/${webProcess}/environ`, 'utf8').split('\0')
    // `Malloc` would turn the engine's own allocator, and its hardened heaps, off.
    assert.deepEqual(environment.filter((entry) => entry.startsWith('Malloc=')), [])
    assert.ok(environment.includes('WEBKIT_SKIA_ENABLE_CPU_RENDERING=1'))
    // The C library ends each of its settings in place as it reads them, so they show
    // as entries of their own after the first.
    const tunables = environment.slice(environment.findIndex((entry) => entry.startsWith('GLIBC_TUNABLES=')))
    assert.match(tunables[0], /^GLIBC_TUNABLES=glibc\.malloc\.mmap_threshold=\d+$/)
    assert.match(tunables[1], /^glibc\.malloc\.trim_threshold=\d+$/)

    assert.deepEqual(await app.invoke('main', 'plugin:opener|open_url', { url: 'https://example.com/environment' }), { ok: null })
    // One line per start in each file: the browser has finished writing when they match.
    const written = () => (existsSync(browserEnvironment) ? lines(readFileSync(browserEnvironment, 'utf8')) : [])
    const addresses = () => (existsSync(opened) ? lines(readFileSync(opened, 'utf8')) : [])
    await waitFor(() => addresses().includes('https://example.com/environment') && written().length === addresses().length, {
      what: 'the browser started',
    })
    assert.deepEqual([...new Set(written())], ['Malloc= GLIBC_TUNABLES= WEBKIT_SKIA_ENABLE_CPU_RENDERING='])
  })

  test('os info names the platform, the machine and the kernel, as every page is told', async () => {
    const { ok } = await app.invoke('main', 'plugin:os|info')
    assert.deepEqual(ok, { platform: 'linux', arch: run('uname', ['-m']).trim(), version: run('uname', ['-r']).trim() })
    const meta = await app.exec('quick', `return JSON.parse(document.querySelector('meta[name="lumecta-window"]').content)`)
    assert.equal(meta.osVersion, ok.version)
  })
})

describe('theme', () => {
  const frameTheme = (app, label) => app.exec(label, `return document.querySelector('.frame')?.dataset.theme ?? null`)

  test('a dark GTK_THEME at start makes the theme dark in every window', async () => {
    const app = await App.start({ env: { GTK_THEME: 'Adwaita:dark' } })
    try {
      assert.deepEqual(await app.invoke('settings', 'plugin:theme|get'), { ok: 'dark' })
      for (const label of ['main', 'settings', 'quick'])
        await waitFor(async () => (await frameTheme(app, label)) === 'dark', { what: `${label} dark` })
    } finally {
      await app.stop()
    }
  })

  describe('with a settings daemon changing the desktop theme', () => {
    let app
    let daemon
    let config
    let daemonError
    const setTheme = async (name) => {
      writeFileSync(config, `Net/ThemeName "${name}"\n`)
      daemon.kill('SIGHUP')
      await sleep(300)
    }
    const events = (label) => app.exec(label, 'return window.__themeEvents')

    before(async () => {
      const home = makeHome()
      config = join(home.home, 'xsettingsd.conf')
      writeFileSync(config, 'Net/ThemeName "Adwaita"\n')
      daemon = spawn('xsettingsd', ['-c', config], { stdio: 'ignore' })
      daemon.on('error', (error) => (daemonError = error))
      await sleep(500)
      app = await App.start({ home })
    })
    after(async () => {
      await app?.stop()
      daemon?.kill('SIGTERM')
    })

    test('starts light; turning dark and back reaches every window once per change, hidden ones too', async () => {
      assert.equal(daemonError, undefined, 'xsettingsd runs (deps/apt/g.txt)')
      assert.deepEqual(await app.invoke('main', 'plugin:theme|get'), { ok: 'light' })
      for (const label of ['main', 'settings', 'quick']) {
        await waitFor(async () => (await frameTheme(app, label)) === 'light', { what: `${label} light` })
        await app.exec(
          label,
          `window.__themeEvents = []; const deliver = window.__lumectaEmit;
           window.__lumectaEmit = (event, payload) => {
             if (event === 'theme://changed') window.__themeEvents.push(payload);
             deliver(event, payload) }`,
        )
      }

      await setTheme('Adwaita-dark')
      for (const label of ['main', 'settings', 'quick'])
        await waitFor(async () => (await frameTheme(app, label)) === 'dark', { what: `${label} dark` })
      assert.deepEqual(await app.invoke('main', 'plugin:theme|get'), { ok: 'dark' })

      // Another dark theme changes nothing the views see.
      await setTheme('Other-Dark')
      await setTheme('Adwaita')
      for (const label of ['main', 'settings', 'quick'])
        await waitFor(async () => (await frameTheme(app, label)) === 'light', { what: `${label} light again` })
      for (const label of ['main', 'settings', 'quick']) assert.deepEqual(await events(label), ['dark', 'light'], label)
    })
  })
})

describe('window dragging', () => {
  let app
  before(async () => {
    app = await App.start()
    await waitFor(async () => (await app.isVisible('main')) === true, { what: 'main visible' })
  })
  after(() => app.stop())

  const position = (id) => {
    const text = run('xdotool', ['getwindowgeometry', String(id)])
    const match = /Position: (-?\d+),(-?\d+)/.exec(text)
    return match ? [Number(match[1]), Number(match[2])] : null
  }

  test('start_dragging moves the window with the held button and does nothing without one', async () => {
    const main = ownerId(app, 'Lumecta')
    const before = position(main)
    assert.deepEqual(await app.invoke('main', 'plugin:window|start_dragging'), { ok: null })
    await sleep(300)
    assert.deepEqual(position(main), before)

    run('xdotool', ['mousemove', '--window', String(main), '300', '200'])
    run('xdotool', ['mousedown', '1'])
    try {
      assert.deepEqual(await app.invoke('main', 'plugin:window|start_dragging'), { ok: null })
      await sleep(300)
      for (let step = 1; step <= 5; step++) {
        run('xdotool', ['mousemove_relative', '--', '30', '20'])
        await sleep(50)
      }
    } finally {
      run('xdotool', ['mouseup', '1'])
    }
    const after = await waitFor(() => {
      const now = position(main)
      return now && (now[0] !== before[0] || now[1] !== before[1]) ? now : null
    }, { what: 'main moved' })
    assert.ok(after[0] > before[0] && after[1] > before[1], `moved from ${before} to ${after}`)
  })
})
