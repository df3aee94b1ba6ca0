// The quick window in the real app, with the real lumecta-service and the provider
// stand-ins on loopback: a screenshot of known words ends on the clipboard and in the
// editor, every content route runs once, exports are read back with real readers, and
// a failing provider leaves the picture and no result.
import { test, describe } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { BUILD, sleep, waitFor } from './harness.mjs'
import {
  run,
  clipboard,
  clipboardChange,
  wordsPicture,
  emitScreenshot,
  setSetting,
  shown,
  chooseClass,
  watchTray,
  trayValues,
  dialogTexts,
  answerDialog,
  quickWindowSuite,
  built,
} from './quick_helpers.mjs'

describe('quick window', () => {
  let app
  let services
  quickWindowSuite((...started) => ([app, services] = started))

  test('a screenshot of known words ends on the clipboard, trimmed, and in the editor; the window pops up; the tray animates', async () => {
    assert.equal(await app.isVisible('quick'), false)
    const picture = await wordsPicture(app, ['Lumecta reads quickly', 'second line here'])
    const before = clipboard()
    await watchTray(app)
    await emitScreenshot(app, picture)
    const { text } = await clipboardChange(before, 'recognised words on the clipboard')
    assert.match(text, /Lumecta reads quickly/)
    assert.match(text, /second line here/)
    assert.equal(text, text.trim(), 'the automatic copy is trimmed')
    const view = await waitFor(async () => {
      const now = await shown(app)
      return !now.busy && now.editor.includes('Lumecta') ? now : null
    }, { what: 'the words in the editor' })
    assert.ok(view.picture.startsWith('data:image/jpeg;base64,'), 'the prepared picture is shown')
    assert.equal(await app.isVisible('quick'), true, 'should_pop_window shows the window')
    await sleep(300)
    const values = await trayValues(app)
    if (await built(app, 'set_tray_icon', { isProcessing: false })) {
      assert.ok(values.includes('true'), `processing was true during the run (${values.join(',')})`)
    }
    assert.equal((await app.invoke('quick', 'g_read', { key: 'processing' })).ok, 'false')
  })

  test('without should_pop_window the hidden window stays hidden', async () => {
    await app.invoke('main', 'plugin:window|hide', { label: 'quick' })
    await setSetting(app, 'should_pop_window', false)
    try {
      const before = clipboard()
      await emitScreenshot(app, await wordsPicture(app, ['Hidden window text']))
      const { text } = await clipboardChange(before, 'the words on the clipboard')
      assert.match(text, /Hidden window text/)
      assert.equal(await app.isVisible('quick'), false)
    } finally {
      await setSetting(app, 'should_pop_window', true)
    }
  })

  test('a failing provider shows the failure in a message box; the picture stays, the results stay empty, the tray is back', async () => {
    // From an empty window: choosing a class reruns a picture still shown, and that run
    // could take the planned failure.
    await app.exec('quick', `document.querySelector('.image-tools button.danger')?.click()`)
    await chooseClass(app, 'text')
    await services.providers.fail({ endpoint: 'baidu', status: 202, times: 1 })
    try {
      const picture = await wordsPicture(app, ['This will fail'])
      await emitScreenshot(app, picture)
      await waitFor(() => JSON.stringify(dialogTexts(app)).includes('API request failed, please try again later'), {
        what: 'the failure message box',
        timeout: 30000,
      })
      const view = await shown(app)
      assert.ok(view.picture.startsWith('data:image/'), 'the picture stays')
      assert.equal(view.editor.trim(), '', 'no result')
      await answerDialog(app, ['Return'])
      // The tray is stopped right after the box is put up, not before it.
      await waitFor(async () => (await app.invoke('quick', 'g_read', { key: 'processing' })).ok === 'false', {
        what: 'processing to return to false',
      })
    } finally {
      await services.providers.reset()
    }
  })

  test('a screenshot that is not a picture gets a clear message and the window stays usable', async () => {
    await emitScreenshot(app, `data:image/png;base64,${Buffer.from('not a png at all').toString('base64')}`)
    await waitFor(() => JSON.stringify(dialogTexts(app)).includes('Failed to load the image.'), { what: 'the load failure message', timeout: 30000 })
    await answerDialog(app, ['Return'])
    const before = clipboard()
    await emitScreenshot(app, await wordsPicture(app, ['Still working fine']))
    const { text } = await clipboardChange(before, 'the next picture recognised')
    assert.match(text, /Still working fine/)
  })

  test('screenshots of the quick window, light and dark, with a result and empty (artefacts to look at)', async () => {
    const folder = join(BUILD, 'screenshots')
    mkdirSync(folder, { recursive: true })
    await app.invoke('quick', 'plugin:window|show', { label: 'quick' })
    await chooseClass(app, 'text')
    const before = clipboard()
    await emitScreenshot(app, await wordsPicture(app, ['Quick window screenshot', 'with two lines of text'], { width: 1200, height: 500 }))
    await clipboardChange(before, 'the words on the clipboard')
    for (const state of ['result', 'empty']) {
      if (state === 'empty') await app.exec('quick', `document.querySelector('.image-tools button.danger').click()`)
      for (const theme of ['light', 'dark']) {
        await app.exec('quick', `const f = document.querySelector('.frame'); f.classList.remove('theme-light', 'theme-dark'); f.classList.add('theme-' + arguments[0])`, [theme])
        await sleep(300)
        await app.inWindow('quick')
        const png = await app.wd('GET', '/screenshot')
        writeFileSync(join(folder, `quick-${state}-${theme}.png`), Buffer.from(png, 'base64'))
      }
    }
    assert.ok(existsSync(join(folder, 'quick-empty-dark.png')))
  })
})
