// The lumecta package installed into a throw-away root and started from there, as a
// user who installed it would: the menu entry's command shows the main window with the
// class the entry's StartupWMClass names, --version answers even while the app runs,
// the autostart entry names the installed program, and a purge leaves nothing behind but
// the user's settings in the home folder.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { App, makeHome, stopChild, waitFor } from './harness.mjs'
import { APP_ID, HELPER, inside, installed, installedBinary, installedFile, skip, version, withInstalledApp } from './installed_app.mjs'

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim()

withInstalledApp()

/** The helper's arguments that run `lumecta ARGS` inside the root with the home's variables. */
const lumectaIn = (home, args = []) => ['run', installed.root, 'env', ...Object.entries(home.env).map(([k, v]) => `${k}=${v}`), 'lumecta', ...args]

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

test('a purge leaves nothing behind but the user settings in the home folder', { skip }, async () => {
  const home = makeHome()
  const { child, exited } = startInstalled(home)
  await waitFor(() => existsSync(join(home.configDir, 'appid')), { what: 'the app set up', timeout: 60000 })
  await stopChild(child, exited)

  inside(['dpkg', '--purge', 'lumecta'], { stdio: ['ignore', 'pipe', 'pipe'] })
  const changes = execFileSync(HELPER, ['changes', installed.root], { encoding: 'utf8' }).split('\n').filter(Boolean)
  // The package manager's records and the caches its triggers rebuild stay; nothing else.
  const kept = /^\+ \/(var\/(lib\/dpkg|log|cache)(\/|$)|usr\/share\/(icons\/hicolor\/icon-theme\.cache|applications\/mimeinfo\.cache)$)/
  assert.deepEqual(changes.filter((line) => line.startsWith('+') && !kept.test(line)), [])
  assert.ok(existsSync(join(home.configDir, 'appid')), 'the settings stay in the home folder')
})
