// Screenshots of the settings, login and permissions screens in the light and the dark
// theme, written to build/screenshots/ for a person to look at (not compared).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { App, BUILD, homeWithSettings, screenshotOf, waitFor } from './harness.mjs'

const OUT = join(BUILD, 'screenshots')

const shoot = (app, label, name) => screenshotOf(app, label, join(OUT, `${name}.png`))

for (const theme of ['light', 'dark']) {
  test(`settings, login and permissions screens in the ${theme} theme`, async () => {
    mkdirSync(OUT, { recursive: true })
    const home = homeWithSettings({
      locale: 'en',
      shortcuts_toggle_quick: 'Control + Alt + Q',
      export_file_name_format: '{f}-{y}{m}{d}',
    })
    const env = theme === 'dark' ? { GTK_THEME: 'Adwaita:dark' } : {}
    const app = await App.start({ home, env, args: ['--hidden'] })
    try {
      await app.invoke('settings', 'show_window', { label: 'settings' })
      await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-section]')`), {
        what: 'the settings view',
      })
      assert.equal(await app.exec('settings', `return document.querySelector('.frame').dataset.theme`), theme)
      for (const section of ['general', 'quick', 'about']) {
        await app.exec('settings', `document.querySelector('[data-section="${section}"]').click()`)
        await shoot(app, 'settings', `settings-${section}-${theme}`)
      }
      await app.exec('settings', `document.querySelector('[data-section="general"]').click()`)
      await app.exec('settings', `document.querySelector('[data-login]').click()`)
      await waitFor(async () => (await app.invoke('main', 'plugin:window|labels')).ok.includes('login'), {
        what: 'the login window',
      })
      await waitFor(() => app.exec('login', `return !!document.querySelector('.login-form')`), { what: 'the form' })
      await shoot(app, 'login', `login-${theme}`)
      // No window opens the guide on this platform; the main window shows its route.
      await app.invoke('main', 'show_window', { label: 'main' })
      await app.exec('main', `history.pushState(null, '', '/permissions'); dispatchEvent(new PopStateEvent('popstate'))`)
      await waitFor(() => app.exec('main', `return !!document.querySelector('.permissions-view')`), {
        what: 'the permissions view',
      })
      for (const step of [0, 1, 2]) {
        await waitFor(() => app.exec('main', `return document.querySelector('.guide-picture').dataset.step === '${step}'`), {
          what: `picture ${step}`,
          interval: 50,
        })
        await shoot(app, 'main', `permissions-${step}-${theme}`)
      }
    } finally {
      await app.stop()
    }
  })
}
