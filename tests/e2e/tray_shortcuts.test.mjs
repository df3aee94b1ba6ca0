// The tray and the global shortcuts of the real app: the tray spoken to over the
// session bus as a tray host does (with a StatusNotifierWatcher stand-in), the
// shortcuts pressed with xdotool on the X display.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { App, BINARY, makeHome, waitFor, sleep, recordEvents } from './harness.mjs'

const TRAY_BUS = join(import.meta.dirname, 'tray_bus.py')
const trayBus = (...args) => execFileSync('/usr/bin/python3', [TRAY_BUS, ...args.map(String)], { encoding: 'utf8' }).trim()
const itemName = (pid) => `org.kde.StatusNotifierItem-${pid}-1`
const layout = (pid) => JSON.parse(trayBus('layout', itemName(pid)))
const itemId = (pid, label) => {
  const found = layout(pid).find((item) => item.label === label)
  assert.ok(found, `menu item ${label}`)
  return found.id
}
const clickItem = (pid, label) => trayBus('click', itemName(pid), itemId(pid, label))

const logLines = (home) => {
  const file = join(home.configDir, 'logs/lumecta.log')
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []
}

function homeWithSettings(values) {
  const home = makeHome()
  mkdirSync(home.configDir, { recursive: true })
  writeFileSync(join(home.configDir, 'settings.json'), JSON.stringify(values))
  return home
}

const TITLES = {
  zh: ['屏幕截图', '选择文件', '显示快捷窗口', '显示主窗口', '设置', '退出'],
  zhtw: ['屏幕截圖', '選擇文件', '顯示快速窗口', '顯示主窗口', '設置', '退出'],
  en: ['Screenshot', 'Select file', 'Show quick window', 'Show main window', 'Settings', 'Quit'],
  ja: ['スクリーンショット', 'ファイルを選択します', 'クイックウィンドウを表示', 'メインウィンドウを表示', '設定', '終了する'],
}

const menuTitles = (pid) => layout(pid).filter((item) => item.type !== 'separator').map((item) => item.label)

/** A StatusNotifierWatcher on the private session bus; records the items that register. */
function startWatcher() {
  const child = spawn('/usr/bin/python3', [TRAY_BUS, 'watcher'], { stdio: ['ignore', 'pipe', 'inherit'] })
  const watcher = { child, lines: [] }
  child.stdout.on('data', (d) => watcher.lines.push(...String(d).split('\n').filter(Boolean)))
  return watcher
}

/** A copy of the app folder whose screencapture prints `png` as Base64 and exits 0. */
function appFolderWithFakeCapture(png) {
  const dir = mkdtempSync(join(tmpdir(), 'lumecta-app-'))
  copyFileSync(BINARY, join(dir, 'lumecta'))
  chmodSync(join(dir, 'lumecta'), 0o755)
  const script = join(dir, 'screencapture')
  writeFileSync(script, `#!/bin/sh\necho "$@" >> '${dir}/capture-args'\nprintf '%s\\r\\n' '${png}'\nexit 0\n`)
  chmodSync(script, 0o755)
  return { dir, binary: join(dir, 'lumecta'), runs: () => (existsSync(join(dir, 'capture-args')) ? readFileSync(join(dir, 'capture-args'), 'utf8').split('\n').filter(Boolean) : []) }
}

// A 2 x 2 red PNG.
const RED_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR42mP4z8DwH4QZYAwAR8oH+Rq28akAAAAASUVORK5CYII='

describe('tray over the session bus, with a watcher', () => {
  let app, watcher, name
  before(async () => {
    watcher = startWatcher()
    await waitFor(() => watcher.lines.includes('watching'), { what: 'the watcher stand-in' })
    app = await App.start({ home: homeWithSettings({ locale: 'en' }) })
    name = itemName(app.pid)
  })
  after(async () => {
    await app?.stop()
    watcher?.child.kill()
  })

  test('the item registers with the watcher and describes itself without a tooltip', async () => {
    await waitFor(() => watcher.lines.includes(`registered ${name}`), { what: 'registration' })
    const props = JSON.parse(trayBus('properties', name))
    assert.equal(props.Status, 'Active')
    assert.equal(props.Menu, '/MenuBar')
    assert.equal(props.ItemIsMenu, false)
    assert.deepEqual(props.ToolTip, ['', [], '', ''])
    assert.deepEqual(props.IconPixmapSizes.map(([w, h, bytes]) => [w, h, bytes]), [
      [16, 16, 16 * 16 * 4], [32, 32, 32 * 32 * 4], [48, 48, 48 * 48 * 4], [256, 256, 256 * 256 * 4],
    ])
    assert.ok(logLines(app.home).some((l) => l.includes('tray item registered with the StatusNotifierWatcher')))
  })

  test('the stored locale titles the menu at start, with a separator before quit', async () => {
    const items = layout(app.pid)
    assert.deepEqual(items.map((i) => i.type), ['standard', 'standard', 'standard', 'standard', 'standard', 'separator', 'standard'])
    assert.deepEqual(menuTitles(app.pid), TITLES.en)
  })

  test('update_tray_locale relabels every item in each language', async () => {
    const cases = [['ja', 'ja'], ['zhtw', 'zhtw'], ['zh-Hans', 'zh'], ['auto', 'zh'], ['en', 'en']]
    for (const [locale, column] of cases) {
      assert.deepEqual(await app.invoke('main', 'update_tray_locale', { locale }), { ok: null })
      await waitFor(() => JSON.stringify(menuTitles(app.pid)) === JSON.stringify(TITLES[column]), { what: `titles for ${locale}` })
    }
  })

  test('Activate and the window items show their windows', async () => {
    const cases = [
      [() => trayBus('activate', name), 'main'],
      [() => clickItem(app.pid, 'Show quick window'), 'quick'],
      [() => clickItem(app.pid, 'Settings'), 'settings'],
      [() => clickItem(app.pid, 'Show main window'), 'main'],
    ]
    for (const [act, label] of cases) {
      await app.invoke(label, 'plugin:window|hide')
      await waitFor(async () => (await app.isVisible(label)) === false, { what: `${label} hidden` })
      act()
      await waitFor(async () => (await app.isVisible(label)) === true, { what: `${label} shown` })
    }
  })

  test('the processing animation shows new frames on the bus and then the normal icon again', async () => {
    const normal = trayBus('icon', name)
    assert.deepEqual(await app.invoke('quick', 'set_tray_icon', { isProcessing: true }), { ok: null })
    assert.deepEqual(await app.invoke('quick', 'set_tray_icon', { isProcessing: true }), { ok: null })
    assert.deepEqual(await app.invoke('quick', 'g_read', { key: 'processing' }), { ok: 'true' })
    const seen = JSON.parse(trayBus('frames', name, 1.6))
    // A frame every 50 ms; the machine may be slow, but one thread shows many
    // different frames in 1.6 s.
    assert.ok(seen.signals >= 10, JSON.stringify(seen))
    assert.ok(seen.distinct >= 10, JSON.stringify(seen))
    assert.deepEqual(await app.invoke('quick', 'set_tray_icon', { isProcessing: false }), { ok: null })
    await waitFor(() => trayBus('icon', name) === normal, { what: 'the normal icon back' })
    await sleep(300)
    assert.equal(trayBus('icon', name), normal)
    assert.deepEqual(await app.invoke('quick', 'g_read', { key: 'processing' }), { ok: 'false' })
  })
})

describe('tray without a watcher, and quit', () => {
  test('falls back to an XEmbed icon; quit saves every window state and exits 0', async () => {
    const home = homeWithSettings({ locale: 'ja' })
    const child = spawn(BINARY, [], { env: { ...process.env, ...home.env }, stdio: 'ignore' })
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
    try {
      await waitFor(() => logLines(home).some((l) => l.includes('main page loaded')), { timeout: 30000, what: 'start-up' })
      assert.ok(logLines(home).some((l) => l.includes('no StatusNotifierWatcher on the bus: the tray shows an XEmbed icon')))
      await waitFor(() => menuTitles(child.pid).length === 6, { what: 'the exported menu' })
      assert.deepEqual(menuTitles(child.pid), TITLES.ja)
      clickItem(child.pid, 'クイックウィンドウを表示')
      await sleep(500)
      clickItem(child.pid, '終了する')
      const end = await Promise.race([exited, sleep(15000).then(() => ({ timeout: true }))])
      assert.deepEqual(end, { code: 0, signal: null })
      const states = JSON.parse(readFileSync(join(home.configDir, '.window-state'), 'utf8'))
      assert.deepEqual(Object.keys(states).sort(), ['main', 'quick'])
      assert.equal(states.main.visible, true)
      assert.equal(states.quick.visible, true)
    } finally {
      if (child.exitCode === null) child.kill('SIGKILL')
    }
  })
})

/** The app's icon docked in the XEmbed tray host: its absolute box, or null while it is not there. */
function dockedIcon(pid) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' })
  for (const line of tree.split('\n')) {
    // e.g. 0x60000e "Lumecta": ("lumecta" "Lumecta")  32x30+0+0  +1567+1
    const found = /^\s*(0x[0-9a-f]+) "Lumecta": \("lumecta" "Lumecta"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(line)
    if (!found) continue
    const [, id, width, height, x, y] = found
    // The icon is the small window of ours inside the host; windows of other processes are not.
    const owner = execFileSync('xdotool', ['getwindowpid', id], { encoding: 'utf8' }).trim()
    if (Number(owner) === pid && Number(width) <= 64 && Number(height) <= 64) {
      return { x: Number(x), y: Number(y), width: Number(width), height: Number(height) }
    }
  }
  return null
}

const clickIcon = (icon, button) =>
  execFileSync('xdotool', ['mousemove', String(icon.x + (icon.width >> 1)), String(icon.y + (icon.height >> 1)), 'click', String(button)])

describe('tray without a watcher, in an XEmbed tray host', () => {
  test('the icon docks; a left click shows main; a right click opens the menu in the stored locale, whose items work', async () => {
    const host = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32', '--SetDockType', 'true', '--transparent', 'false'], { stdio: 'ignore' })
    let app
    try {
      app = await App.start({ args: ['--hidden'], home: homeWithSettings({ locale: 'en' }) })
      const icon = await waitFor(() => dockedIcon(app.pid), { timeout: 20000, what: 'the icon docked in the tray host' })
      assert.equal(await app.isVisible('main'), false)
      clickIcon(icon, 1)
      await waitFor(() => app.isVisible('main'), { what: 'the main window shown by a left click' })

      clickIcon(icon, 3)
      const items = await waitFor(() => {
        const shown = JSON.parse(execFileSync('/usr/bin/python3', [join(import.meta.dirname, 'dialog_text.py'), String(app.pid), 'menus'], { encoding: 'utf8' }))
        return shown.length === TITLES.en.length ? shown : null
      }, { what: 'the pop-up menu' })
      assert.deepEqual(items, TITLES.en)
      // The third item, "Show quick window", chosen with the keyboard as a user may.
      assert.equal(await app.isVisible('quick'), false)
      execFileSync('xdotool', ['key', 'Down', 'Down', 'Down', 'Return'])
      await waitFor(() => app.isVisible('quick'), { what: 'the quick window shown from the menu' })
    } finally {
      await app?.stop()
      host.kill()
    }
  })
})

describe('global shortcuts', () => {
  let app, folder
  before(async () => {
    folder = appFolderWithFakeCapture(RED_PNG)
    app = await App.start({ binary: folder.binary, args: ['--hidden'] })
    // Records the screenshot events the quick window's views receive.
    await recordEvents(app, 'quick')
  })
  after(() => app?.stop())

  const shots = () =>
    app.exec('quick', `return window.__seenEvents.filter((e) => e.event === 'lumecta://screenshot').map((e) => e.payload)`)
  const captures = async () => (await shots()).length
  const press = (keys) => execFileSync('xdotool', ['key', '--clearmodifiers', keys])

  test('pressing the capture shortcut runs the capture program and the quick window gets the picture', async () => {
    assert.deepEqual(await app.invoke('settings', 'set_capture_shortcut', { shortcut: 'Control + Alt + K' }), { ok: 'set capture shortcut success' })
    press('ctrl+alt+k')
    await waitFor(async () => (await captures()) === 1, { what: 'one screenshot event' })
    const [shot] = await shots()
    assert.deepEqual(shot, { data_url: `data:image/png;base64,${RED_PNG}` })
    assert.deepEqual(folder.runs(), ['-mode general'])
  })

  test('the same shortcut twice, in any spelling or for the other action, is refused', async () => {
    for (const [cmd, args] of [
      ['set_capture_shortcut', { shortcut: 'Control + Alt + K' }],
      ['set_capture_shortcut', { shortcut: 'alt+control+k' }],
      ['set_toggle_window_visible_shortcut', { label: 'quick', shortcut: 'Control + Alt + K' }],
    ]) {
      const reply = await app.invoke('settings', cmd, args)
      assert.match(reply.err ?? '', /already registered/, cmd)
    }
    // The first registration still works.
    const before = await captures()
    press('ctrl+alt+k')
    await waitFor(async () => (await captures()) === before + 1, { what: 'capture still bound' })
  })

  test('a new capture shortcut replaces the old one once the old one is unregistered', async () => {
    assert.deepEqual(await app.invoke('settings', 'set_capture_shortcut', { shortcut: 'Control + Alt + L' }), { ok: 'set capture shortcut success' })
    assert.deepEqual(await app.invoke('settings', 'plugin:global-shortcut|unregister', { shortcut: 'Control + Alt + K' }), { ok: null })
    assert.deepEqual(await app.invoke('settings', 'plugin:global-shortcut|is_registered', { shortcut: 'Control+Alt+K' }), { ok: false })
    const before = await captures()
    press('ctrl+alt+k')
    await sleep(1000)
    assert.equal(await captures(), before, 'the old shortcut no longer captures')
    press('ctrl+alt+l')
    await waitFor(async () => (await captures()) === before + 1, { what: 'the new shortcut captures' })
  })

  test('the tray items capture and choose file start their flows', async () => {
    // The views relabel the menu in the resolved system language: take the items by place.
    const [captureItem, chooseItem] = layout(app.pid)
    const before = await captures()
    trayBus('click', itemName(app.pid), captureItem.id)
    await waitFor(async () => (await captures()) === before + 1, { what: 'a capture from the tray' })
    await app.invoke('quick', 'plugin:window|hide')
    trayBus('click', itemName(app.pid), chooseItem.id)
    // The quick window comes up first, then the open dialog owned by it.
    await waitFor(async () => (await app.isVisible('quick')) === true, { what: 'quick shown for the file dialog' })
    await sleep(1000)
    press('Escape')
    await app.invoke('quick', 'plugin:window|hide')
  })

  test('the toggle shortcut shows and hides the quick window, with NumLock on too', async () => {
    assert.deepEqual(await app.invoke('settings', 'set_toggle_window_visible_shortcut', { label: 'quick', shortcut: 'Shift + F8' }),
      { ok: 'set window visible shortcut success' })
    await app.invoke('quick', 'plugin:window|hide')
    press('shift+F8')
    await waitFor(async () => (await app.isVisible('quick')) === true, { what: 'quick shown' })
    press('shift+F8')
    await waitFor(async () => (await app.isVisible('quick')) === false, { what: 'quick hidden' })
    press('Num_Lock')
    try {
      press('shift+F8')
      await waitFor(async () => (await app.isVisible('quick')) === true, { what: 'quick shown with NumLock on' })
    } finally {
      press('Num_Lock')
    }
  })

  test('bad accelerators get clear errors and the app keeps answering', async () => {
    const cases = [
      ['Control + Nope', /unknown key name "Nope"/],
      ['Control + A + B', /two main keys/],
      ['Control + ', /empty key name/],
      ['A'.repeat(10000), /10000 characters/],
    ]
    for (const [shortcut, reason] of cases) {
      const reply = await app.invoke('settings', 'set_capture_shortcut', { shortcut })
      assert.match(reply.err ?? '', reason)
      assert.ok(reply.err.length < 300)
    }
    assert.deepEqual(await app.invoke('main', 'g_read', { key: 'capturing' }), { ok: 'false' })
  })

  test('a key another program holds is refused with a clear error', async () => {
    // Another X client takes Control+Alt+G on the root window first.
    const holder = spawn('/usr/bin/python3', ['-c', `
import ctypes, sys, time
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(d, 0x67)
x.XGrabKey(d, code, 4 | 8, x.XDefaultRootWindow(d), 0, 1, 1)
x.XSync(d, 0)
print('held', flush=True)
time.sleep(60)
`], { stdio: ['ignore', 'pipe', 'inherit'] })
    try {
      await new Promise((resolve) => holder.stdout.once('data', resolve))
      const reply = await app.invoke('settings', 'set_capture_shortcut', { shortcut: 'Control + Alt + G' })
      assert.match(reply.err ?? '', /taken by another program/)
      assert.deepEqual(await app.invoke('settings', 'plugin:global-shortcut|is_registered', { shortcut: 'Control + Alt + G' }), { ok: false })
      assert.ok(app.alive())
    } finally {
      holder.kill()
    }
  })
})
