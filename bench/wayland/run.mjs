// Wayland capture figures on a headless sway (1920x1080 at scale 1 beside 2560x1440 at
// scale 2) with xdg-desktop-portal and its wlroots backend, as a user runs the app:
// - shortcut to overlay: from starting `lumecta --capture` (which passes the request to
//   the running app) to sway reporting the overlay's window on screen, median of 20;
// - the Screenshot portal alone, called directly for the same layout, median of 20.
// There is no wlr-screencopy path, so the 300 ms goal that the issue sets for that path
// does not apply; the portal's own time is reported beside the overlay's.
import { spawn, execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { App, BINARY, mergedEnv, waitFor } from '../../tests/e2e/harness.mjs'
import { WaylandSession } from '../../tests/e2e/wayland.mjs'

const RUNS = 20
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

const desktop = await WaylandSession.start({ portals: 'wlr' })
let app
try {
  console.log(`load before: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`)
  const portal = execFileSync('/usr/bin/python3', [join(import.meta.dirname, 'portal_time.py'), String(RUNS)], {
    env: mergedEnv(desktop.baseEnv()),
    encoding: 'utf8',
  })
    .trim()
    .split('\n')
    .map(Number)

  app = await App.start({ args: ['--hidden'], env: desktop.appEnv() })
  // sway tells every new window as it maps; the overlay's name marks it.
  const events = spawn('swaymsg', ['-t', 'subscribe', '-m', '-r', '["window"]'], { env: mergedEnv(desktop.baseEnv()) })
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
  await new Promise((resolve) => setTimeout(resolve, 500))
  const overlay = []
  for (let run = 0; run < RUNS; run++) {
    mappedAt = null
    const start = performance.now()
    const second = spawn(BINARY, ['--capture'], { env: mergedEnv(app.home.env, desktop.appEnv()), stdio: 'ignore' })
    // Listened for at once: the second start may end before the overlay shows.
    const ended = new Promise((resolve) => second.once('exit', resolve))
    await waitFor(() => mappedAt !== null, { timeout: 60000, interval: 5, what: 'the overlay' })
    overlay.push(mappedAt - start)
    await ended
    await desktop.key(1)
    await waitFor(async () => (await app.invoke('main', 'g_read', { key: 'capturing' })).ok === 'false', {
      timeout: 20000,
      what: 'the capture to end',
    })
  }
  events.kill()
  console.log(`load after: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`)
  console.log(`wayland: lumecta --capture to overlay shown: median ${median(overlay).toFixed(0)} ms over ${RUNS} runs (${overlay.map((v) => v.toFixed(0)).join(' ')})`)
  console.log(`wayland: Screenshot portal alone: median ${median(portal).toFixed(0)} ms over ${RUNS} runs (${portal.map((v) => v.toFixed(0)).join(' ')})`)
  console.log(`wayland: overlay minus portal: ${(median(overlay) - median(portal)).toFixed(0)} ms (no wlr-screencopy path, so the 300 ms goal set for it does not apply)`)
} finally {
  await app?.stop()
  await desktop.stop()
}
