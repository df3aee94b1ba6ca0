// The lumecta package installed into a throw-away root (an overlay over this machine,
// made by tests/packaging/throwaway_root.sh) and started from there, as a user who
// installed it would: the menu entry's command shows the main window with the class the
// entry's StartupWMClass names, --version answers even while the app runs, the autostart
// entry names the installed program, AppStream's screenshots are taken of the installed
// app, and a purge leaves nothing behind but the user's settings in the home folder.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { basename, join, resolve } from 'node:path'
import { App, BUILD, makeHome, screenshotOf, stopChild, waitFor } from './harness.mjs'
import { chooseClass, clipboard, clipboardChange, emitScreenshot, startServices, wordsPicture } from './quick_helpers.mjs'
import { click, drop, openScreen, page, tiles, viewerText } from './image_text_steps.mjs'

const ROOT_DIR = resolve(import.meta.dirname, '../..')
const HELPER = join(ROOT_DIR, 'tests/packaging/throwaway_root.sh')
const APP_ID = 'com.orvex.lumectawin'
const SHOTS = join(BUILD, 'screenshots/appstream')
const skip = process.getuid() !== 0 && 'installing into a throw-away root needs root'

let root
const inside = (args, options = {}) => execFileSync(HELPER, ['run', root, ...args], { encoding: 'utf8', ...options })
const installedFile = (path) => inside(['cat', path])
const version = () => readFileSync(join(ROOT_DIR, 'CMakeLists.txt'), 'utf8').match(/project\(lumecta VERSION ([0-9.]+)/)[1]
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim()

// Packaging and installing take a while on a loaded machine.
before(() => {
  if (skip) return
  const debs = execFileSync(join(ROOT_DIR, 'tests/packaging/make_packages.sh'), [BUILD, '--if-stale'], { encoding: 'utf8' })
  const deb = debs.split('\n').find((path) => basename(path).startsWith('lumecta_'))
  root = execFileSync(HELPER, ['up'], { encoding: 'utf8' }).trim()
  // The root shares /tmp with this machine, so the package is handed over there.
  copyFileSync(deb, join(root, 'lumecta.deb'))
  inside(['dpkg', '-i', join(root, 'lumecta.deb')], { stdio: ['ignore', 'pipe', 'pipe'] })
}, { timeout: 600000 })

after(() => {
  if (root) execFileSync(HELPER, ['down', root])
})

/** The helper's arguments that run `lumecta ARGS` inside the root with the home's variables. */
const lumectaIn = (home, args = []) => ['run', root, 'env', ...Object.entries(home.env).map(([k, v]) => `${k}=${v}`), 'lumecta', ...args]

/** Starts the installed program inside the root as the menu entry's command line would. */
function startInstalled(home) {
  const child = spawn(HELPER, lumectaIn(home), {
    env: process.env,
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  const exited = new Promise((resolveExit) => child.on('exit', (code) => resolveExit(code)))
  return { child, exited }
}

test('the menu entry starts the installed app: its main window shows, with the class StartupWMClass names', { skip }, async () => {
  const entry = installedFile(`/usr/share/applications/${APP_ID}.desktop`)
  assert.match(entry, /^Exec=lumecta$/m)
  const wmClass = entry.match(/^StartupWMClass=(.*)$/m)[1]
  const home = makeHome()
  const { child, exited } = startInstalled(home)
  try {
    const window = await waitFor(
      () => {
        try {
          return xdotool('search', '--onlyvisible', '--pid', String(child.pid), '--class', '.').split('\n')[0]
        } catch {
          return null
        }
      },
      { what: 'the main window mapped', timeout: 60000, interval: 250 },
    )
    const property = execFileSync('xprop', ['-id', window, 'WM_CLASS'], { encoding: 'utf8' })
    const [, instance, klass] = property.match(/= "([^"]*)", "([^"]*)"/)
    assert.equal(klass, wmClass, property)
    assert.equal(instance, 'lumecta')

    // Help and version answer although this copy holds the single-instance lock.
    const again = execFileSync(HELPER, lumectaIn(home, ['--version']), { encoding: 'utf8' })
    assert.equal(again, `lumecta ${version()}\n`)
  } finally {
    await stopChild(child, exited)
  }
})

/** A program file that runs the installed app inside the root, for WebKit's driver to start. */
function installedBinary() {
  const wrapper = join(root, 'installed-lumecta.sh')
  writeFileSync(wrapper, `#!/bin/sh\nexec '${HELPER}' run '${root}' /usr/bin/lumecta "$@"\n`)
  chmodSync(wrapper, 0o755)
  return wrapper
}

test('the installed app writes an autostart entry that starts /usr/bin/lumecta', { skip }, async () => {
  const app = await App.start({ binary: installedBinary(), args: ['--hidden'] })
  try {
    assert.deepEqual(await app.invoke('settings', 'plugin:autostart|enable'), { ok: null })
    const entry = readFileSync(join(app.home.env.XDG_CONFIG_HOME, `autostart/${APP_ID}.desktop`), 'utf8')
    assert.match(entry, /^Exec="\/usr\/bin\/lumecta" --hidden$/m)
    assert.match(entry, /^TryExec=\/usr\/bin\/lumecta$/m)
  } finally {
    await app.stop()
  }
})

const shoot = (app, label, name) => screenshotOf(app, label, join(SHOTS, name))

test('the screenshots AppStream names are taken of the installed app', { skip, timeout: 300000 }, async () => {
  rmSync(SHOTS, { recursive: true, force: true })
  mkdirSync(SHOTS, { recursive: true })
  const services = await startServices()
  const app = await openScreen({ binary: installedBinary() })
  try {
    // The main window: two pictures recognised, the first read in the viewer.
    await drop([
      { name: 'invoice.png', words: ['Invoice 2026-114', 'Paid in full'] },
      { name: 'notes.png', words: ['Meeting notes', 'Tuesday 10:30'] },
    ])
    await waitFor(async () => (await tiles()).length === 2, { what: 'two tiles' })
    await click('[data-testid=main-button]')
    await waitFor(async () => (await tiles()).every((t) => t.state === 'done'), { what: 'both pictures recognised', timeout: 60000 })
    await page(`document.querySelector('.tile .tile-picture').click()`)
    await waitFor(async () => /Invoice/i.test((await viewerText()) ?? ''), { what: 'the viewer with the text' })
    await shoot(app, 'main', 'main-window.png')

    // The quick window with the text of a capture, already on the clipboard.
    await app.invoke('quick', 'plugin:window|show', { label: 'quick' })
    await waitFor(() => app.exec('quick', `return document.documentElement.dataset.quickReady === 'true'`), { what: 'quick view ready' })
    await chooseClass(app, 'text')
    const before = clipboard()
    await emitScreenshot(app, await wordsPicture(app, ['Select part of the screen', 'and get its text back'], { width: 1200, height: 400 }))
    await clipboardChange(before, 'the words on the clipboard')
    await shoot(app, 'quick', 'quick-window.png')

    // The settings window on its shortcuts.
    await app.invoke('settings', 'show_window', { label: 'settings' })
    await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-section="quick"]')`), { what: 'the settings view' })
    await app.exec('settings', `document.querySelector('[data-section="quick"]').click()`)
    await shoot(app, 'settings', 'settings.png')
  } finally {
    await app.stop()
    await services.stop()
  }
  const metainfo = installedFile(`/usr/share/metainfo/${APP_ID}.metainfo.xml`)
  const named = [...metainfo.matchAll(/<image>[^<]*\/([^/<]+)<\/image>/g)].map((m) => m[1]).sort()
  assert.deepEqual(named, readdirSync(SHOTS).sort())
})

test('a purge leaves nothing behind but the user settings in the home folder', { skip }, async () => {
  const home = makeHome()
  const { child, exited } = startInstalled(home)
  await waitFor(() => existsSync(join(home.configDir, 'appid')), { what: 'the app set up', timeout: 60000 })
  await stopChild(child, exited)

  inside(['dpkg', '--purge', 'lumecta'], { stdio: ['ignore', 'pipe', 'pipe'] })
  const changes = execFileSync(HELPER, ['changes', root], { encoding: 'utf8' }).split('\n').filter(Boolean)
  // The package manager's records and the caches its triggers rebuild stay; nothing else.
  const kept = /^\+ \/(var\/(lib\/dpkg|log|cache)(\/|$)|usr\/share\/(icons\/hicolor\/icon-theme\.cache|applications\/mimeinfo\.cache)$)/
  assert.deepEqual(changes.filter((line) => line.startsWith('+') && !kept.test(line)), [])
  assert.ok(existsSync(join(home.configDir, 'appid')), 'the settings stay in the home folder')
})
