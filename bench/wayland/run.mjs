// Wayland capture figures on a headless sway (1920x1080 at scale 1 beside 2560x1440 at
// scale 2) with xdg-desktop-portal, its wlroots backend for Screenshot and the tests'
// stand-in desktop for GlobalShortcuts, as a user runs the app (a capture shortcut
// stored in the settings, bound through the portal at start):
// - shortcut to overlay through the compositor's screen copy (sway offers it, so the
//   capture program uses it): from the desktop's Activated to sway reporting the
//   overlay's window, median of 20; goal 300 ms;
// - `lumecta --capture` to overlay on the same path, from starting the second copy;
// - shortcut to overlay through the Screenshot portal (the app started with the
//   capture program's switch to the portal, as on a desktop without the screen copy);
// - the Screenshot portal alone, called directly for the same layout, median of 20;
// - selection to PNG line: the capture program as the app starts it, from the release
//   of a drag over 800 x 500 logical pixels of the scale-2 output to its Base64 PNG
//   line, median of 20.
// The X11 figure beside these is bench/capture's.
import { spawn, execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { App, BINARY, BUILD, homeWithSettings, mergedEnv, settingsViewReady, waitFor } from '../../tests/e2e/harness.mjs'
import { PORTAL_ONLY, WaylandSession } from '../../tests/e2e/wayland.mjs'

const RUNS = 20
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}
const summary = (values) => `median ${median(values).toFixed(0)} ms over ${values.length} runs (${values.map((v) => v.toFixed(0)).join(' ')})`

const desktop = await WaylandSession.start({ portals: 'wlr' })
let app
let events
try {
  console.log(`load before: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`)
  const portal = execFileSync('/usr/bin/python3', [join(import.meta.dirname, 'portal_time.py'), String(RUNS)], {
    env: mergedEnv(desktop.baseEnv()),
    encoding: 'utf8',
  })
    .trim()
    .split('\n')
    .map(Number)

  // sway tells every new window as it maps; the overlay's app id marks it.
  events = spawn('swaymsg', ['-t', 'subscribe', '-m', '-r', '["window"]'], { env: mergedEnv(desktop.baseEnv()) })
  let mappedAt = null
  let buffer = ''
  events.stdout.on('data', (data) => {
    buffer += data
    let end
    while ((end = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, end)
      buffer = buffer.slice(end + 1)
      try {
        const event = JSON.parse(line)
        if (event.change === 'new' && event.container?.app_id?.startsWith('screencapture') && mappedAt === null)
          mappedAt = performance.now()
      } catch {
        // A partial or other line.
      }
    }
  })
  const overlayShown = () => waitFor(() => mappedAt !== null, { timeout: 60000, interval: 5, what: 'the overlay' })

  // The app as a user starts it, with the capture shortcut bound through the portal.
  const startApp = async (env) => {
    const home = homeWithSettings({ shortcuts_capture: 'Control + Shift + A' })
    app = await App.start({ home, args: ['--hidden'], env: { ...desktop.appEnv(), ...env } })
    await settingsViewReady(app)
    await waitFor(
      async () => (await app.invoke('main', 'plugin:global-shortcut|describe', { shortcut: 'Control + Shift + A' })).ok?.trigger,
      { timeout: 30000, what: 'the capture shortcut bound by the desktop' },
    )
    await new Promise((resolve) => setTimeout(resolve, 500))
  }

  const captureEnded = () =>
    waitFor(async () => (await app.invoke('main', 'g_read', { key: 'capturing' })).ok === 'false', {
      timeout: 20000,
      what: 'the capture to end',
    })
  const overlayAfter = async (trigger) => {
    const times = []
    for (let run = 0; run < RUNS; run++) {
      mappedAt = null
      const start = performance.now()
      const started = trigger()
      await overlayShown()
      times.push(mappedAt - start)
      await started
      await desktop.key(1)
      await captureEnded()
    }
    return times
  }
  const byShortcut = async () => desktop.activateShortcut('capture')

  await startApp({})
  const shortcut = await overlayAfter(byShortcut)
  const command = await overlayAfter(() => {
    const second = spawn(BINARY, ['--capture'], { env: mergedEnv(app.home.env, desktop.appEnv()), stdio: 'ignore' })
    // Listened for at once: the second start may end before the overlay shows.
    return new Promise((resolve) => second.once('exit', resolve))
  })
  const goal = median(shortcut) <= 300 ? 'met' : 'not met'
  console.log(`wayland: shortcut (portal Activated) to overlay shown, screen copy: ${summary(shortcut)} (goal 300 ms: ${goal})`)
  console.log(`wayland: lumecta --capture to overlay shown, screen copy: ${summary(command)}`)
  await app.stop()
  app = null
  await startApp(PORTAL_ONLY)
  const throughPortal = await overlayAfter(byShortcut)
  console.log(`wayland: shortcut to overlay shown, Screenshot portal: ${summary(throughPortal)}`)
  console.log(`wayland: Screenshot portal alone: ${summary(portal)}`)
  console.log(`wayland: shortcut to overlay through the portal minus the portal alone: ${(median(throughPortal) - median(portal)).toFixed(0)} ms`)

  // The capture program alone, as the app starts it, its picture read from its output.
  const selection = []
  for (let run = 0; run < RUNS; run++) {
    mappedAt = null
    const program = spawn(join(BUILD, 'bin/screencapture'), ['-mode', 'general'], {
      env: mergedEnv(desktop.appEnv()),
      stdio: ['ignore', 'pipe', 'ignore'],
    })
    let output = ''
    let lineAt = null
    program.stdout.on('data', (data) => {
      output += data
      if (lineAt === null && output.includes('\n')) lineAt = performance.now()
    })
    const ended = new Promise((resolve) => program.once('exit', resolve))
    await overlayShown()
    await waitFor(() => desktop.windows().filter((w) => w.name === 'Lumecta screen capture').length === 2, {
      timeout: 20000,
      what: 'the overlay on both outputs',
    })
    // An overlay may be mapped a moment before it takes input under load: a drag that
    // was not taken is made again, and the time counts from the release that was.
    await new Promise((resolve) => setTimeout(resolve, 500))
    let released = null
    let code = null
    for (let attempt = 0; attempt < 3 && code === null; attempt++) {
      await desktop.pointTo(2000, 100)
      await desktop.button('press')
      await desktop.pointTo(2400, 350)
      await desktop.pointTo(2800, 600)
      released = performance.now()
      await desktop.button('release')
      code = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve(null), 15000))])
    }
    if (code !== 0 || lineAt === null) {
      program.kill()
      throw new Error(`the capture program ended with ${code} and no picture`)
    }
    selection.push(lineAt - released)
  }

  console.log(`load after: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`)
  console.log(`wayland: selection (800 x 500 at scale 2) to the PNG line: ${summary(selection)}`)
} finally {
  events?.kill()
  await app?.stop()
  await desktop.stop()
}
