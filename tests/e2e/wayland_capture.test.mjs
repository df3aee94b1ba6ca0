// Capture in a Wayland session through the desktop's Screenshot portal, with the
// compositor's own screen copy switched off as on a desktop that does not offer it:
// the app's own overlay shows the picture on both outputs, a drag selects in the
// output's physical pixels and the picture reaches the quick window; Escape cancels; a missing or refusing portal gives the
// failure box's path and nothing hangs.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { App, runDirect, waitFor, recordEvents, sleep } from './harness.mjs'
import { WaylandSession, waylandStackInstalled, overlays, screenshots, firstScreenshot, capturing, PORTAL_ONLY } from './wayland.mjs'

const skip = waylandStackInstalled() ? false : 'the Wayland test stack is not installed (./x setup)'

/** The picture's size, read by the quick page itself. */
const pictureSize = (app, dataUrl) =>
  app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1]; const image = new Image();
      image.onload = () => done([image.naturalWidth, image.naturalHeight]); image.onerror = () => done(null); image.src = arguments[0]`,
    args: [dataUrl],
  })

const logText = (app) => {
  const folder = join(app.home.configDir, 'logs')
  return readdirSync(folder)
    .map((name) => readFileSync(join(folder, name), 'utf8'))
    .join('\n')
}

describe('capture through the Screenshot portal', { skip }, () => {
  let desktop
  let app
  const second = (flag) => runDirect([flag], { ...app.home.env, ...desktop.appEnv(), ...PORTAL_ONLY })
  before(async () => {
    desktop = await WaylandSession.start({ portals: 'wlr' })
    app = await App.start({ env: { ...desktop.appEnv(), ...PORTAL_ONLY } })
    await recordEvents(app, 'quick')
  })
  after(async () => {
    await app?.stop()
    await desktop?.stop()
  })

  test('lumecta --capture: an overlay on each output, a drag on the scale-2 output gives its physical pixels', async () => {
    const started = await second('--capture')
    assert.equal(started.code, 0, started.stderr)
    const shown = await waitFor(() => (overlays(desktop).length === 2 ? overlays(desktop) : null), {
      timeout: 60000,
      what: 'an overlay on both outputs',
    })
    const outputs = desktop.outputs().map((o) => o.rect)
    assert.deepEqual(
      shown.map((w) => w.rect).sort((a, b) => a.x - b.x),
      outputs.sort((a, b) => a.x - b.x),
      'each overlay covers one whole output',
    )
    // 100 x 50 logical pixels on the output of scale 2: 200 x 100 physical, plus the
    // pixel under the end point, which the selection includes. The first overlay of a
    // run may be mapped a moment before it takes input under load.
    await sleep(500)
    await desktop.drag(2000, 100, 2100, 150)
    const dataUrl = await firstScreenshot(app)
    assert.deepEqual(await pictureSize(app, dataUrl), [201, 101])
    await waitFor(() => overlays(desktop).length === 0, { what: 'the overlays gone' })
    await waitFor(async () => (await capturing(app)) === 'false', { what: 'the capture guard released' })
  })

  test('on the scale-1 output the picture keeps that output\'s own pixels', async () => {
    await app.exec('quick', 'window.__seenEvents.length = 0; return true')
    assert.equal((await second('--capture')).code, 0)
    await waitFor(() => overlays(desktop).length === 2, { timeout: 60000, what: 'the overlays' })
    await sleep(500)
    await desktop.drag(300, 300, 400, 350)
    const dataUrl = await firstScreenshot(app)
    assert.deepEqual(await pictureSize(app, dataUrl), [101, 51])
  })

  test('Escape cancels: no picture, no failure, the guard is released', async () => {
    await app.exec('quick', 'window.__seenEvents.length = 0; return true')
    assert.equal((await second('--capture')).code, 0)
    await waitFor(() => overlays(desktop).length === 2, { timeout: 60000, what: 'the overlays' })
    await sleep(300)
    await desktop.key(1)
    await waitFor(() => overlays(desktop).length === 0, { what: 'the overlays gone after Escape' })
    await waitFor(async () => (await capturing(app)) === 'false', { what: 'the capture guard released' })
    assert.deepEqual(await screenshots(app), [])
    assert.doesNotMatch(logText(app), /capture program ended with code/)
  })
})

describe('capture without a usable Screenshot portal', { skip }, () => {
  for (const portals of ['none', 'refusing']) {
    test(`${portals === 'none' ? 'no portal on the bus' : 'a refusing portal'}: the capture fails with the failure path and nothing hangs`, async () => {
      const desktop = await WaylandSession.start({ portals })
      const app = await App.start({ env: { ...desktop.appEnv(), ...PORTAL_ONLY } })
      try {
        const started = await runDirect(['--capture'], { ...app.home.env, ...desktop.appEnv(), ...PORTAL_ONLY })
        assert.equal(started.code, 0, started.stderr)
        await waitFor(() => /capture program ended with code 1/.test(logText(app)), {
          timeout: 40000,
          what: 'the capture failure',
        })
        assert.match(logText(app), /screencapture: .*(portal|refused)/)
        await waitFor(async () => (await capturing(app)) === 'false', { what: 'the capture guard released' })
        assert.equal(overlays(desktop).length, 0)
      } finally {
        await app.stop()
        await desktop.stop()
      }
    })
  }
})
