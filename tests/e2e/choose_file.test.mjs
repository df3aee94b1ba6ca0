// The tray's choose-file flow: the open dialog, driven like a user, sends the
// chosen picture to the quick window.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { rmSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { writeFileSync, readFileSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { App, makeHome, sleep, waitFor, recordEvents } from './harness.mjs'
import { confirmTypedPath } from './dialogs.mjs'
import { PYTHON, work, x, overlayWindows, drag, seenEvents, dialogTexts, appFolder, writeCapture } from './capture_helpers.mjs'

describe('choosing a file from the tray', () => {
  test('the chosen picture reaches the quick window; an empty file gives nothing', async () => {
    const app = await App.start()
    try {
      await recordEvents(app, 'quick')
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
        x(process.env.DISPLAY, 'xdotool', ['key', 'ctrl+l'])
        await sleep(200)
        x(process.env.DISPLAY, 'xdotool', ['type', path])
        assert.equal(await confirmTypedPath(dialog), true, 'the open dialog took the typed path')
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
