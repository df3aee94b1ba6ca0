// A capture program that floods its output and then hangs: the app's work stays
// bounded and it keeps answering.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { rmSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { writeFileSync, readFileSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { App, makeHome, sleep, waitFor, recordEvents } from './harness.mjs'
import { PYTHON, work, x, overlayWindows, drag, seenEvents, dialogTexts, appFolder, writeCapture } from './capture_helpers.mjs'

describe('a capture program that misbehaves', () => {
  test('a program that floods its output or never ends leaves the app answering', { timeout: 400000 }, async () => {
    // 100 MB on one line, a million short lines, then it hangs.
    const folder = appFolder(
      `echo $$ > "$(dirname "$0")/pid"\n` +
        "head -c 100000000 /dev/zero | tr '\\0' A; echo\n" +
        "yes QUJD | head -n 1000000\n" +
        'exec sleep 600',
    )
    const app = await App.start({ binary: join(folder, 'lumecta') })
    try {
      await recordEvents(app, 'quick')
      await app.invoke('quick', 'plugin:automation|capture', {})
      await waitFor(() => dialogTexts(app).length > 0, { what: 'the box for the dropped line', timeout: 180000 })
      const seen = await waitFor(async () => {
        const events = await seenEvents(app)
        return events.length >= 32 ? events : null
      }, { what: 'the capped number of pictures', timeout: 180000 })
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

after(() => rmSync(work, { recursive: true, force: true }))
