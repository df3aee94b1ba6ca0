// AppStream's screenshots, taken of the lumecta package installed into a throw-away
// root, with the own service and the provider stand-ins on loopback: the metainfo names
// exactly the pictures this file writes to build/screenshots/appstream/.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { BUILD, screenshotOf, waitFor } from './harness.mjs'
import { chooseClass, clipboard, clipboardChange, emitScreenshot, startServices, wordsPicture } from './quick_helpers.mjs'
import { click, drop, openScreen, page, tiles, viewerText } from './image_text_steps.mjs'
import { APP_ID, installedBinary, installedFile, skip, withInstalledApp } from './installed_app.mjs'

const SHOTS = join(BUILD, 'screenshots/appstream')

withInstalledApp()

const shoot = (app, label, name) => screenshotOf(app, label, join(SHOTS, name))

test('the screenshots AppStream names are taken of the installed app', { skip, timeout: 300000 }, async () => {
  rmSync(SHOTS, { recursive: true, force: true })
  mkdirSync(SHOTS, { recursive: true })
  const services = await startServices()
  const app = await openScreen({ binary: installedBinary() })
  try {
    // The main window: two pictures recognised, the first read in the viewer.
    await drop([
      { name: 'invoice.png', words: ['Invoice 2026-114', 'Paid in full'] },
      { name: 'notes.png', words: ['Meeting notes', 'Tuesday 10:30'] },
    ])
    await waitFor(async () => (await tiles()).length === 2, { what: 'two tiles' })
    await click('[data-testid=main-button]')
    await waitFor(async () => (await tiles()).every((t) => t.state === 'done'), { what: 'both pictures recognised', timeout: 60000 })
    await page(`document.querySelector('.tile .tile-picture').click()`)
    await waitFor(async () => /Invoice/i.test((await viewerText()) ?? ''), { what: 'the viewer with the text' })
    await shoot(app, 'main', 'main-window.png')

    // The quick window with the text of a capture, already on the clipboard.
    await app.invoke('quick', 'plugin:window|show', { label: 'quick' })
    await waitFor(() => app.exec('quick', `return document.documentElement.dataset.quickReady === 'true'`), { what: 'quick view ready' })
    await chooseClass(app, 'text')
    const before = clipboard()
    await emitScreenshot(app, await wordsPicture(app, ['Select part of the screen', 'and get its text back'], { width: 1200, height: 400 }))
    await clipboardChange(before, 'the words on the clipboard')
    await shoot(app, 'quick', 'quick-window.png')

    // The settings window on its shortcuts.
    await app.invoke('settings', 'show_window', { label: 'settings' })
    await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-section="quick"]')`), { what: 'the settings view' })
    await app.exec('settings', `document.querySelector('[data-section="quick"]').click()`)
    await shoot(app, 'settings', 'settings.png')
  } finally {
    await app.stop()
    await services.stop()
  }
  const metainfo = installedFile(`/usr/share/metainfo/${APP_ID}.metainfo.xml`)
  const named = [...metainfo.matchAll(/<image>[^<]*\/([^/<]+)<\/image>/g)].map((m) => m[1]).sort()
  assert.deepEqual(named, readdirSync(SHOTS).sort())
})

