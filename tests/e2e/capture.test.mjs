// The screencapture program on a display of its own (an Xvfb showing a picture
// of known content), driven with xdotool the way a user drags; and the app's
// capture and choose-file flows delivering their pictures to the quick window.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, writeFileSync, readFileSync, copyFileSync, chmodSync, rmSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { App, BUILD, BINARY, makeHome, sleep, waitFor } from './harness.mjs'

const SCREENCAPTURE = join(BUILD, 'bin/screencapture')
const ROOT_PATTERN = join(BUILD, 'bin/lumecta-root-pattern')
const PYTHON = '/usr/bin/python3'
const CHECK_PATTERN = join(import.meta.dirname, 'check_pattern.py')
const DIALOG_TEXT = join(import.meta.dirname, 'dialog_text.py')
const work = mkdtempSync(join(tmpdir(), 'lumecta-capture-'))

/** An Xvfb of its own, so monitor layouts and root pictures touch no other test. */
async function startXvfb(size) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  const number = await new Promise((resolve, reject) => {
    let text = ''
    server.stdio[3].on('data', (d) => {
      text += d
      if (text.includes('\n')) resolve(text.trim())
    })
    server.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)))
  })
  return { display: `:${number}`, stop: () => server.kill('SIGKILL') }
}

function x(display, command, args) {
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' })
}

/** The overlay windows of screencapture that are mapped now. */
function overlayWindows(display) {
  try {
    return x(display, 'xdotool', ['search', '--onlyvisible', '--classname', '^screencapture$']).split('\n').filter(Boolean)
  } catch {
    return []
  }
}

/** Starts screencapture on `display`; resolves once its overlay is on screen. */
async function startCapture(display, mode) {
  const child = spawn(SCREENCAPTURE, ['-mode', mode], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  const run = { child, stdout: '', stderr: '' }
  child.stdout.on('data', (d) => (run.stdout += d))
  child.stderr.on('data', (d) => (run.stderr += d))
  run.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
  await waitFor(() => overlayWindows(display).length > 0, { what: 'the capture overlay' })
  // The overlay takes the pointer right after mapping; give it that moment.
  await sleep(150)
  return run
}

function drag(display, [x1, y1], [x2, y2]) {
  const mid = [Math.round((x1 + x2) / 2), Math.round((y1 + y2) / 2)]
  x(display, 'xdotool', ['mousemove', String(x1), String(y1), 'mousedown', '1'])
  x(display, 'xdotool', ['mousemove', String(mid[0]), String(mid[1])])
  x(display, 'xdotool', ['mousemove', String(x2), String(y2), 'mouseup', '1'])
}

/** Checks one printed line against the pattern at (left, top). */
function checkLine(line, left, top, inverted = false) {
  const file = join(work, `shot-${Date.now()}-${Math.random().toString(36).slice(2)}.png`)
  writeFileSync(file, Buffer.from(line, 'base64'))
  const args = [CHECK_PATTERN, file, String(left), String(top)]
  if (inverted) args.push('inverted')
  return JSON.parse(execFileSync(PYTHON, args, { encoding: 'utf8' }))
}

describe('screencapture on a display with a known picture', () => {
  let xvfb
  before(async () => {
    xvfb = await startXvfb('1280x720')
    x(xvfb.display, ROOT_PATTERN, [])
  })
  after(() => xvfb?.stop())

  const layouts = {
    'one monitor': [],
    'two monitors side by side': [
      ['left', '640/170x720/190+0+0'],
      ['right', '640/170x720/190+640+0'],
    ],
  }
  const drags = [
    // [from, to, selected rectangle: left, top, width, height]
    { name: 'inside one monitor', from: [100, 120], to: [419, 359], rect: [100, 120, 320, 240] },
    { name: 'across the monitor edge, dragged up and left', from: [700, 300], to: [600, 200], rect: [600, 200, 101, 101] },
  ]

  for (const [layout, monitors] of Object.entries(layouts))
    for (const mode of ['general', 'dynamic'])
      test(`${mode} mode, ${layout}: a drag prints the selected pixels as one PNG line`, async () => {
        for (const [name, geometry] of monitors) x(xvfb.display, 'xrandr', ['--setmonitor', name, geometry, 'none'])
        try {
          if (monitors.length) assert.match(x(xvfb.display, 'xrandr', ['--listmonitors']), /Monitors: 2/)
          for (const { name, from, to, rect } of drags) {
            const run = await startCapture(xvfb.display, mode)
            drag(xvfb.display, from, to)
            const { code } = await run.ended
            assert.equal(code, 0, `${name}: ${run.stderr}`)
            const lines = run.stdout.split('\n').filter(Boolean)
            assert.equal(lines.length, 1, name)
            assert.match(lines[0], /^[A-Za-z0-9+/]+={0,2}$/, name)
            const checked = checkLine(lines[0], rect[0], rect[1])
            assert.deepEqual(
              { format: checked.format, width: checked.width, height: checked.height, bad: checked.bad },
              { format: 'PNG', width: rect[2], height: rect[3], bad: 0 },
              `${name}: ${JSON.stringify(checked.first)}`,
            )
          }
        } finally {
          for (const [name] of monitors) x(xvfb.display, 'xrandr', ['--delmonitor', name])
        }
      })

  test('general mode selects on the screen as it was at start; dynamic mode on the live screen', async () => {
    for (const [mode, expectInverted] of [
      ['general', false],
      ['dynamic', true],
    ]) {
      const run = await startCapture(xvfb.display, mode)
      // The screen changes after the overlay is up.
      x(xvfb.display, ROOT_PATTERN, ['inverted'])
      await sleep(100)
      drag(xvfb.display, [300, 300], [363, 347])
      const { code } = await run.ended
      x(xvfb.display, ROOT_PATTERN, [])
      assert.equal(code, 0, run.stderr)
      const checked = checkLine(run.stdout.trim(), 300, 300, expectInverted)
      assert.deepEqual([checked.width, checked.height, checked.bad], [64, 48, 0], `${mode}: ${JSON.stringify(checked.first)}`)
    }
  })

  test('a HiDPI desktop still gets the picture in physical pixels', async () => {
    const merge = spawn('xrdb', ['-merge'], { env: { ...process.env, DISPLAY: xvfb.display } })
    merge.stdin.end('Xft.dpi: 192\n')
    await new Promise((resolve) => merge.on('exit', resolve))
    try {
      const run = await startCapture(xvfb.display, 'general')
      drag(xvfb.display, [10, 10], [209, 109])
      await run.ended
      const checked = checkLine(run.stdout.trim(), 10, 10)
      assert.deepEqual([checked.width, checked.height, checked.bad], [200, 100, 0])
    } finally {
      execFileSync('xrdb', ['-remove'], { env: { ...process.env, DISPLAY: xvfb.display } })
    }
  })

  test('Escape, a right click, or a click without a drag and then Escape end with 0 and print nothing', async () => {
    const endings = {
      Escape: (display) => x(display, 'xdotool', ['key', 'Escape']),
      'right click': (display) => x(display, 'xdotool', ['mousemove', '500', '400', 'click', '3']),
      'click, then Escape': async (display, run) => {
        x(display, 'xdotool', ['mousemove', '500', '400', 'click', '1'])
        await sleep(300)
        assert.equal(run.child.exitCode, null, 'a click alone must not end the selection')
        x(display, 'xdotool', ['key', 'Escape'])
      },
    }
    for (const mode of ['general', 'dynamic'])
      for (const [name, end] of Object.entries(endings)) {
        const run = await startCapture(xvfb.display, mode)
        await end(xvfb.display, run)
        const { code } = await run.ended
        assert.equal(code, 0, `${mode}, ${name}: ${run.stderr}`)
        assert.equal(run.stdout, '', `${mode}, ${name}`)
        await waitFor(() => overlayWindows(xvfb.display).length === 0, { what: 'the overlay to go' })
      }
  })

  test('without a display it says why on standard error and ends with 1', () => {
    let failure
    try {
      execFileSync(SCREENCAPTURE, ['-mode', 'general'], { env: { ...process.env, DISPLAY: ':4242' }, encoding: 'utf8' })
    } catch (error) {
      failure = error
    }
    assert.equal(failure?.status, 1)
    assert.match(failure.stderr, /^screencapture: cannot open the X display ":4242"\n$/)
    assert.equal(failure.stdout, '')
  })
})

/** Keeps every event the quick window's page receives, for the test to read. */
const RECORD_EVENTS = `
  if (!window.__seenEvents) {
    window.__seenEvents = []
    const deliver = window.__lumectaEmit
    window.__lumectaEmit = (event, payload) => {
      window.__seenEvents.push({ event, payload })
      return deliver && deliver(event, payload)
    }
  }
  return true`

const seenEvents = (app) =>
  app.exec('quick', 'return (window.__seenEvents || []).map((e) => ({ event: e.event, payload: e.payload }))')

function dialogTexts(app) {
  try {
    return JSON.parse(
      execFileSync(PYTHON, [DIALOG_TEXT, String(app.pid)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 10000 }),
    )
  } catch {
    return []
  }
}

/** A copy of the app folder whose screencapture is `script` (or absent when null). */
function appFolder(script) {
  const folder = mkdtempSync(join(work, 'app-'))
  copyFileSync(BINARY, join(folder, 'lumecta'))
  chmodSync(join(folder, 'lumecta'), 0o755)
  if (script !== null) writeCapture(folder, script)
  return folder
}

function writeCapture(folder, script) {
  const path = join(folder, 'screencapture')
  writeFileSync(`${path}.new`, `#!/bin/sh\n${script}\n`)
  chmodSync(`${path}.new`, 0o755)
  execFileSync('mv', [`${path}.new`, path])
}

describe('the capture flow of the app', () => {
  test('the real screencapture: a drag reaches the quick window as a screenshot event', async () => {
    const app = await App.start()
    try {
      await waitFor(() => app.exec('quick', RECORD_EVENTS), { what: 'the quick page' })
      await waitFor(() => app.exec('main', RECORD_EVENTS), { what: 'the main page' })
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
      await waitFor(() => app.exec('quick', RECORD_EVENTS), { what: 'the quick page' })
      await app.invoke('quick', 'plugin:automation|capture', {})
      const events = await waitFor(async () => {
        const seen = await seenEvents(app)
        return seen.length ? seen : null
      }, { what: 'the screenshot event' })
      assert.deepEqual(events, [{ event: 'lumecta://screenshot', payload: { data_url: `data:image/png;base64,${png}` } }])
      const boxes = await waitFor(() => {
        const found = dialogTexts(app)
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

  test('a missing program is logged, nothing is shown, and the next request tries again', async () => {
    const folder = appFolder(null)
    const home = makeHome()
    const app = await App.start({ binary: join(folder, 'lumecta'), home })
    try {
      await waitFor(() => app.exec('quick', RECORD_EVENTS), { what: 'the quick page' })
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

  test('a program that floods its output or never ends leaves the app answering', async () => {
    // 100 MB on one line, a million short lines, then it hangs.
    const folder = appFolder(
      `echo $$ > "$(dirname "$0")/pid"\n` +
        "head -c 100000000 /dev/zero | tr '\\0' A; echo\n" +
        "yes QUJD | head -n 1000000\n" +
        'exec sleep 600',
    )
    const app = await App.start({ binary: join(folder, 'lumecta') })
    try {
      await waitFor(() => app.exec('quick', RECORD_EVENTS), { what: 'the quick page' })
      await app.invoke('quick', 'plugin:automation|capture', {})
      await waitFor(() => dialogTexts(app).length > 0, { what: 'the box for the dropped line', timeout: 60000 })
      const seen = await waitFor(async () => {
        const events = await seenEvents(app)
        return events.length >= 32 ? events : null
      }, { what: 'the capped number of pictures', timeout: 60000 })
      await sleep(500)
      assert.equal((await seenEvents(app)).length, 32)
      assert.ok(seen.every((e) => e.payload.data_url === 'data:image/png;base64,QUJD'))
      // The app keeps answering, and a second capture waits for the hung one.
      assert.deepEqual(await app.invoke('main', 'g_read', { key: 'capturing' }), { ok: 'true' })
    } finally {
      await app.stop()
      // The hung program was started by the app, which leaves it running by design.
      const pid = Number(readFileSync(join(folder, 'pid'), 'utf8'))
      try {
        process.kill(pid, 'SIGKILL')
      } catch {
        // Already gone.
      }
    }
  })
})

describe('choosing a file from the tray', () => {
  test('the chosen picture reaches the quick window; an empty file gives nothing', async () => {
    const app = await App.start()
    try {
      await waitFor(() => app.exec('quick', RECORD_EVENTS), { what: 'the quick page' })
      const picture = join(work, 'chosen.png')
      const bytes = Buffer.from(
        'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
        'base64',
      )
      writeFileSync(picture, bytes)
      const empty = join(work, 'empty.png')
      writeFileSync(empty, '')

      for (const path of [empty, picture]) {
        assert.deepEqual(await app.invoke('main', 'plugin:automation|choose_file', {}), { ok: null })
        const dialog = await waitFor(() => {
          try {
            return x(process.env.DISPLAY, 'xdotool', ['search', '--onlyvisible', '--name', '^Open File$']).trim().split('\n')[0]
          } catch {
            return null
          }
        }, { what: 'the open dialog' })
        assert.equal(await app.isVisible('quick'), true)
        x(process.env.DISPLAY, 'xdotool', ['windowactivate', '--sync', dialog])
        x(process.env.DISPLAY, 'xdotool', ['key', '--window', dialog, 'ctrl+l'])
        await sleep(200)
        x(process.env.DISPLAY, 'xdotool', ['type', '--window', dialog, path])
        x(process.env.DISPLAY, 'xdotool', ['key', '--window', dialog, 'Return'])
        await waitFor(() => !x(process.env.DISPLAY, 'xdotool', ['search', '--onlyvisible', '--name', '^Open File$']).trim(), {
          what: 'the dialog to close',
        }).catch(() => {})
        await sleep(500)
      }
      const events = await waitFor(async () => {
        const seen = await seenEvents(app)
        return seen.length ? seen : null
      }, { what: 'the choose_file event' })
      assert.deepEqual(events, [
        {
          event: 'lumecta://choose_file',
          payload: { file_path: picture, data_url: `data:image/png;base64,${bytes.toString('base64')}` },
        },
      ])
    } finally {
      await app.stop()
    }
  })
})

after(() => rmSync(work, { recursive: true, force: true }))
