// The frame in the real app: its drag regions move the window like a title bar.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { App, waitFor, sleep } from './harness.mjs'

function run(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
  } catch {
    return ''
  }
}

function position(id) {
  const match = /Position: (-?\d+),(-?\d+)/.exec(run('xdotool', ['getwindowgeometry', String(id)]))
  return match ? [Number(match[1]), Number(match[2])] : null
}

describe('drag regions of the main window', () => {
  let app
  let main
  before(async () => {
    app = await App.start()
    await waitFor(async () => (await app.isVisible('main')) === true, { what: 'main visible' })
    await waitFor(() => app.exec('main', `return !!document.querySelector('.sidebar') && document.querySelector('.sidebar').offsetWidth > 0`), {
      what: 'side bar shown',
    })
    ;[main] = await waitFor(() => {
      const ids = run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Lumecta$']).split('\n').filter(Boolean)
      return ids.length === 1 ? ids : null
    }, { what: 'main mapped' })
  })
  after(() => app?.stop())

  /** Presses the left button at (x, y) of the page, drags by (dx, dy) in steps, releases; resolves with the new position. */
  async function pressAndDrag(x, y) {
    run('xdotool', ['windowactivate', '--sync', main])
    run('xdotool', ['mousemove', '--window', main, String(x), String(y)])
    await sleep(200)
    run('xdotool', ['mousedown', '1'])
    try {
      await sleep(300)
      for (let step = 1; step <= 5; step++) {
        run('xdotool', ['mousemove_relative', '--', '30', '20'])
        await sleep(60)
      }
    } finally {
      run('xdotool', ['mouseup', '1'])
    }
    await sleep(500)
    return position(main)
  }

  test('a press on a control of the side bar keeps its click and does not move the window', async () => {
    const [x, y] = await app.exec(
      'main',
      `const r = document.querySelector('.sidebar button').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`,
    )
    const before = position(main)
    assert.deepEqual(await pressAndDrag(x, y), before)
    // The button keeps its own click: it brings up the settings window.
    run('xdotool', ['windowactivate', '--sync', main])
    run('xdotool', ['mousemove', '--window', main, String(x), String(y)])
    await sleep(200)
    run('xdotool', ['click', '1'])
    await waitFor(async () => (await app.isVisible('settings')) === true, { what: 'settings shown by the button' })
    await app.invoke('settings', 'plugin:window|hide')
    await waitFor(async () => (await app.isVisible('settings')) === false, { what: 'settings hidden again' })
    assert.deepEqual(position(main), before)
  })

  test('a left press on the side bar background moves the window', async () => {
    const [x, y] = await app.exec(
      'main',
      // The lowest point of the side bar's background that is no control.
      `const r = document.querySelector('.sidebar').getBoundingClientRect()
       for (let y = Math.round(r.bottom) - 5; y > r.top; y -= 5) {
         const hit = document.elementFromPoint(r.x + 100, y)
         if (hit && hit.closest('.sidebar') && !hit.closest('a, button')) return [Math.round(r.x + 100), y]
       }
       return null`,
    )
    const before = position(main)
    const moved = await waitFor(async () => {
      const now = await pressAndDrag(x, y)
      return now && (now[0] !== before[0] || now[1] !== before[1]) ? now : null
    }, { what: 'main moved', timeout: 8000 })
    assert.ok(moved[0] > before[0] && moved[1] > before[1], `moved from ${before} to ${moved}`)
  })
})
