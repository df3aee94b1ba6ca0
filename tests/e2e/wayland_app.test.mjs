// The app as a native Wayland client on a headless sway with two outputs: what the
// session cannot do is not offered, a start without a tray host keeps the main window
// reachable, the running copy takes requests from a second start, and a copy to the
// clipboard is reported done only when the compositor took it.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { App, runDirect, waitFor, sleep } from './harness.mjs'
import { WaylandSession, waylandStackInstalled } from './wayland.mjs'

const skip = waylandStackInstalled() ? false : 'the Wayland test stack is not installed (./x setup)'

describe('the app in a Wayland session', { skip }, () => {
  let desktop
  let app
  before(async () => {
    desktop = await WaylandSession.start()
    // Started hidden on a bus without a StatusNotifierWatcher: no tray can show.
    app = await App.start({ args: ['--hidden'], env: desktop.appEnv() })
  })
  after(async () => {
    await app?.stop()
    await desktop?.stop()
  })

  test('without a tray host the main window opens although the start asked for it hidden', async () => {
    await waitFor(async () => (await app.isVisible('main')) === true, { what: 'main shown' })
    const mapped = await waitFor(() => desktop.windows().filter((w) => w.pid === app.pid), { what: 'a mapped window' })
    assert.equal(mapped.length, 1)
  })

  test('the pages know the session, and the quick window offers no pin', async () => {
    const facts = await waitFor(
      () => app.exec('quick', `const m = document.querySelector('meta[name="lumecta-window"]'); return document.querySelector('.result') && m ? JSON.parse(m.content) : null`),
      { what: 'the quick page' },
    )
    assert.equal(facts.session, 'wayland')
    const labels = await app.exec('quick', `return [...document.querySelectorAll('button[aria-label]')].map((b) => b.getAttribute('aria-label'))`)
    assert.ok(labels.length > 3, labels.join(', '))
    assert.ok(!labels.some((label) => /pin/i.test(label)), labels.join(', '))
  })

  test('--show-quick from a second start shows the quick window, which the compositor focuses', async () => {
    const second = await runDirect(['--show-quick'], { ...app.home.env, ...desktop.appEnv() })
    assert.equal(second.code, 0, second.stderr)
    await waitFor(async () => (await app.isVisible('quick')) === true, { what: 'quick shown' })
    await waitFor(() => desktop.windows().some((w) => w.pid === app.pid && w.focused && w.name === 'Lumecta'), {
      what: 'a focused window of the app',
    })
  })

  test('a copy superseded by another program is reported as failed; after a click it succeeds', async () => {
    await app.invoke('main', 'show_window', { label: 'quick' })
    const quick = await waitFor(
      () => desktop.windows().find((w) => w.pid === app.pid && w.focused),
      { what: 'the quick window focused' },
    )
    // Another program copies after the app's last input: the compositor now
    // refuses the app's selection, and the app must say so.
    desktop.copyElsewhere('copied elsewhere')
    await waitFor(() => desktop.paste() === 'copied elsewhere', { what: 'the other copy' })
    await sleep(200)
    const refused = await app.invoke('quick', 'plugin:clipboard|write_text', { text: 'from lumecta' })
    assert.ok(refused.err, `the copy was reported done: ${JSON.stringify(refused)}`)
    assert.equal(desktop.paste(), 'copied elsewhere')

    // A click in the window is new input: the next copy is taken and confirmed.
    await desktop.click(quick.rect.x + Math.floor(quick.rect.width / 2), quick.rect.y + Math.floor(quick.rect.height / 2))
    await sleep(200)
    const taken = await app.invoke('quick', 'plugin:clipboard|write_text', { text: 'from lumecta ✓' })
    assert.deepEqual(taken, { ok: null })
    assert.equal(desktop.paste(), 'from lumecta ✓')
  })

  test('without the keyboard a copy is not reported as done', async () => {
    await app.invoke('main', 'plugin:window|hide', { label: 'quick' })
    await app.invoke('main', 'plugin:window|hide', { label: 'main' })
    await waitFor(() => !desktop.windows().some((w) => w.pid === app.pid), { what: 'every window hidden' })
    const reply = await app.invoke('quick', 'plugin:clipboard|write_text', { text: 'nobody sees this' })
    assert.ok(reply.err, JSON.stringify(reply))
    await app.invoke('main', 'show_window', { label: 'main' })
  })
})
