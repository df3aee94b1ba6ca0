// The screencapture program on a display of its own (an Xvfb showing a picture
// of known content), driven with xdotool the way a user drags.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { rmSync } from 'node:fs'
import { execFileSync, spawn } from 'node:child_process'
import { SCREENCAPTURE, ROOT_PATTERN, work, startXvfb, x, overlayWindows, startCapture, drag, checkLine } from './capture_helpers.mjs'
import { sleep, waitFor } from './harness.mjs'

describe('screencapture on a display with a known picture', () => {
  let xvfb
  before(async () => {
    xvfb = await startXvfb('1280x720')
    x(xvfb.display, ROOT_PATTERN, [])
  })
  after(() => xvfb?.stop())

  const layouts = {
    'one monitor': [],
    // Xvfb's one output becomes the left monitor; the right one has no output.
    'two monitors side by side': [
      ['left', '640/170x720/190+0+0', 'screen'],
      ['right', '640/170x720/190+640+0', 'none'],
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
        for (const [name, geometry, output] of monitors)
          x(xvfb.display, 'xrandr', ['--setmonitor', name, geometry, output])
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

after(() => rmSync(work, { recursive: true, force: true }))
