// The picture limit in the real app: with 50 pictures listed, one more is refused as a
// whole with the native message box, and the list keeps what it had.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { waitFor } from './harness.mjs'
import { drop, lines, nextWindow, openScreen, PYTHON, run, tiles } from './image_text_steps.mjs'

let app

before(async () => {
  app = await openScreen()
})

after(async () => {
  await app?.stop()
})

test('the 51st picture is refused with "Maximum 50 pictures"', async () => {
  const specs = Array.from({ length: 50 }, (_, i) => ({ name: `n${i}.png`, words: [`#${i}`], width: 320, height: 160 }))
  await drop(specs)
  await waitFor(async () => (await tiles()).length === 50, { what: '50 tiles', timeout: 60000 })
  const box = await nextWindow(() => drop([{ name: 'one-more.png', words: ['MORE'] }]), 'the message box')
  const dialogs = await waitFor(() => {
    const found = JSON.parse(run(PYTHON, [join(import.meta.dirname, 'dialog_text.py'), String(app.pid)]))
    return found.some((d) => d.texts.includes('Maximum 50 pictures')) && found
  }, { what: 'the message text' })
  assert.ok(dialogs.length >= 1)
  run('xdotool', ['windowactivate', '--sync', box])
  run('xdotool', ['key', '--clearmodifiers', 'Return'])
  await waitFor(() => !lines(run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--name', '.*'])).includes(box), {
    what: 'the box closed',
  })
  assert.equal((await tiles()).length, 50)
})
