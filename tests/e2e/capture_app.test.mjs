// The app's capture and choose-file flows delivering their pictures to the quick
// window, with the real screencapture and with stand-ins written at test time.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { rmSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { writeFileSync, readFileSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { App, makeHome, sleep, waitFor, recordEvents } from './harness.mjs'
import { PYTHON, work, x, overlayWindows, drag, seenEvents, dialogTexts, appFolder, writeCapture } from './capture_helpers.mjs'

describe('the capture flow of the app', () => {
  test('the real screencapture: a drag reaches the quick window as a screenshot event', async () => {
    const app = await App.start()
    try {
      await recordEvents(app, 'quick')
      await recordEvents(app, 'main')
      assert.deepEqual(await app.invoke('quick', 'plugin:automation|capture', {}), { ok: null })
      const display = process.env.DISPLAY
      await waitFor(() => overlayWindows(display).length > 0, { what: 'the capture overlay' })
      await sleep(150)
      assert.deepEqual(await app.invoke('main', 'g_read', { key: 'capturing' }), { ok: 'true' })
      drag(display, [200, 150], [327, 213])
      const events = await waitFor(async () => {
        const seen = await seenEvents(app)
        return seen.length ? seen : null
      }, { what: 'the screenshot event' })
      assert.equal(events.length, 1)
      assert.equal(events[0].event, 'lumecta://screenshot')
      const url = events[0].payload.data_url
      assert.ok(url.startsWith('data:image/png;base64,'), url.slice(0, 40))
      const file = join(work, 'app-shot.png')
      writeFileSync(file, Buffer.from(url.slice('data:image/png;base64,'.length), 'base64'))
      const size = execFileSync(PYTHON, ['-c', 'import sys; from PIL import Image; i = Image.open(sys.argv[1]); print(i.format, *i.size)', file], {
        encoding: 'utf8',
      }).trim()
      assert.equal(size, 'PNG 128 64')
      await waitFor(async () => (await app.invoke('main', 'g_read', { key: 'capturing' })).ok === 'false', {
        what: 'capturing to return to false',
      })
      // The event goes to the quick window alone.
      const mainEvents = await app.exec('main', 'return window.__seenEvents.map((e) => e.event)')
      assert.ok(!mainEvents.includes('lumecta://screenshot'), JSON.stringify(mainEvents))
    } finally {
      await app.stop()
    }
  })

  test('a program that prints a picture and fails gives the event, then the error box', async () => {
    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=='
    const folder = appFolder(`printf '  %s\\r\\n' '${png}'\necho "$@" > "$(dirname "$0")/args"\nexit 1`)
    const app = await App.start({ binary: join(folder, 'lumecta') })
    try {
      await recordEvents(app, 'quick')
      await app.invoke('quick', 'plugin:automation|capture', {})
      const events = await waitFor(async () => {
        const seen = await seenEvents(app)
        return seen.length ? seen : null
      }, { what: 'the screenshot event' })
      assert.deepEqual(events, [{ event: 'lumecta://screenshot', payload: { data_url: `data:image/png;base64,${png}` } }])
      // The quick window also tries to recognise the picture; with no service running
      // that gives a box of its own, so only the capture's box is looked for.
      const boxes = await waitFor(() => {
        const found = dialogTexts(app).filter((box) => box.texts.includes('Failed to capture a screenshot'))
        return found.length ? found : null
      }, { what: 'the error box' })
      assert.deepEqual(boxes, [{ title: 'Error', texts: ['Failed to capture a screenshot'] }])
      assert.equal(readFileSync(join(folder, 'args'), 'utf8'), '-mode general\n')
      await waitFor(async () => (await app.invoke('main', 'g_read', { key: 'capturing' })).ok === 'false', {
        what: 'capturing to return to false',
      })
    } finally {
      await app.stop()
    }
  })

  test('the capture program gets the environment the user started the app with', async () => {
    const folder = appFolder(`env > "$(dirname "$0")/environment.part"\nmv "$(dirname "$0")/environment.part" "$(dirname "$0")/environment"\nexit 0`)
    // A setting of the user's own stays; the app's settings for its web process stay out.
    const app = await App.start({ binary: join(folder, 'lumecta'), env: { GLIBC_TUNABLES: 'glibc.malloc.perturb=0' } })
    try {
      await app.invoke('quick', 'plugin:automation|capture', {})
      const environment = await waitFor(() => existsSync(join(folder, 'environment')) && readFileSync(join(folder, 'environment'), 'utf8'), {
        what: 'the capture program started',
      })
      const allocator = environment.split('\n').filter((line) => /^(Malloc|GLIBC_TUNABLES)=/.test(line))
      assert.deepEqual(allocator, ['GLIBC_TUNABLES=glibc.malloc.perturb=0'])
    } finally {
      await app.stop()
    }
  })

  test('a missing program is logged, nothing is shown, and the next request tries again', async () => {
    const folder = appFolder(null)
    const home = makeHome()
    const app = await App.start({ binary: join(folder, 'lumecta'), home })
    try {
      await recordEvents(app, 'quick')
      await app.invoke('quick', 'plugin:automation|capture', {})
      const logFile = join(home.configDir, 'logs', 'lumecta.log')
      await waitFor(() => existsSync(logFile) && readFileSync(logFile, 'utf8').includes('screenshot err:'), {
        what: 'the start error in the log',
      })
      assert.match(
        readFileSync(logFile, 'utf8'),
        /\[ERROR\]\[app::utils::capture\] screenshot err: No such file or directory \(os error 2\)/,
      )
      assert.deepEqual(await app.invoke('main', 'g_read', { key: 'capturing' }), { ok: 'false' })
      assert.deepEqual(dialogTexts(app), [])

      writeCapture(folder, 'echo QUJD')
      await app.invoke('quick', 'plugin:automation|capture', {})
      const events = await waitFor(async () => {
        const seen = await seenEvents(app)
        return seen.length ? seen : null
      }, { what: 'the screenshot event after the retry' })
      assert.deepEqual(events, [{ event: 'lumecta://screenshot', payload: { data_url: 'data:image/png;base64,QUJD' } }])
    } finally {
      await app.stop()
    }
  })

})

after(() => rmSync(work, { recursive: true, force: true }))
