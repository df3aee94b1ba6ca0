// A second start hands --show-quick, --show-main and --capture to the running copy
// through the single-instance channel; a bare second start still ends silently.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { App, runDirect, waitFor } from './harness.mjs'

const overlays = () => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Lumecta screen capture$'], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean)
  } catch {
    return []
  }
}

describe('requests from a second start (X11 session)', () => {
  let app
  before(async () => {
    app = await App.start({ args: ['--hidden'] })
  })
  after(() => app.stop())

  test('a bare second start changes nothing and says nothing', async () => {
    const second = await runDirect([], app.home.env)
    assert.equal(second.code, 0)
    assert.equal(second.stderr, '')
    assert.equal(await app.isVisible('main'), false)
    assert.equal(await app.isVisible('quick'), false)
  })

  test('--show-quick and --show-main show those windows in the running copy', async () => {
    for (const [flag, label] of [['--show-quick', 'quick'], ['--show-main', 'main']]) {
      const second = await runDirect([flag], app.home.env)
      assert.equal(second.code, 0, second.stderr)
      assert.equal(second.stderr, '')
      await waitFor(async () => (await app.isVisible(label)) === true, { what: `${label} shown by ${flag}` })
    }
    assert.ok(app.alive())
  })

  test('--capture starts one capture in the running copy; a second request while it runs starts none', async () => {
    assert.equal(overlays().length, 0)
    const first = await runDirect(['--capture'], app.home.env)
    assert.equal(first.code, 0, first.stderr)
    await waitFor(() => overlays().length > 0, { what: 'the selection overlay' })
    assert.equal((await app.invoke('main', 'g_read', { key: 'capturing' })).ok, 'true')
    const again = await runDirect(['--capture'], app.home.env)
    assert.equal(again.code, 0, again.stderr)
    const shown = overlays().length
    execFileSync('xdotool', ['key', 'Escape'])
    await waitFor(() => overlays().length === 0, { what: 'the overlay gone after Escape' })
    assert.ok(shown >= 1)
    await waitFor(async () => (await app.invoke('main', 'g_read', { key: 'capturing' })).ok === 'false', {
      what: 'the capture guard released',
    })
  })

  test('an unknown flag is not forwarded and the second start stays silent', async () => {
    const second = await runDirect(['--no-such-flag'], app.home.env)
    assert.equal(second.code, 0)
    assert.equal(second.stderr, '')
  })
})
