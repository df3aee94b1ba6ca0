// The quick window as a demanding user meets it, in the real app with the real service and
// provider stand-ins: the window comes forward before recognition starts, the automatic
// copy shows its check mark, copies and exports keep the result's spacing until the user
// edits it, redo stays within reach with the picture hidden, and no picture is decoded,
// drawn or read on the window's own thread.
import { test, describe } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { waitFor } from './harness.mjs'
import {
  answerDialog,
  chooseClass,
  clickButton,
  clipboard,
  clipboardChange,
  dialogTexts,
  emitScreenshot,
  instrumentBridge,
  mapped,
  quickWindowSuite,
  run,
  setSetting,
  shown,
  wordsPicture,
} from './quick_helpers.mjs'

const calls = (app) => app.exec('quick', 'return window.__calls')

describe('quick window faults', () => {
  let app
  quickWindowSuite((started) => (app = started))

  test('a screenshot for a minimised window brings it forward before recognition starts, and the automatic copy shows the check mark', async () => {
    await app.invoke('quick', 'plugin:window|show', { label: 'quick' })
    const [id] = await waitFor(() => (mapped(app).length === 1 ? mapped(app) : null), { what: 'the quick window mapped' })
    run('xdotool', ['windowminimize', '--sync', String(id)])
    await waitFor(async () => (await app.invoke('quick', 'plugin:window|is_minimized', { label: 'quick' })).ok === true, {
      what: 'the window minimised',
    })
    await instrumentBridge(app)
    const picture = await wordsPicture(app, ['Forward before reading'])
    const before = clipboard()
    await app.exec('quick', 'window.__calls = []')
    await emitScreenshot(app, picture)
    await clipboardChange(before, 'the words on the clipboard')

    const seen = await calls(app)
    const answered = (cmd) => seen.find((c) => c.cmd === cmd)?.end
    const firstRequest = seen.find((c) => c.cmd === 'plugin:http|fetch')
    for (const cmd of ['plugin:window|unminimize', 'plugin:window|show', 'plugin:window|set_focus']) {
      assert.ok(answered(cmd) !== undefined, `${cmd} was called`)
      assert.ok(answered(cmd) <= firstRequest.start, `${cmd} was answered before recognition started`)
    }
    assert.equal((await app.invoke('quick', 'plugin:window|is_minimized', { label: 'quick' })).ok, false)
    assert.equal(await app.isVisible('quick'), true)
    assert.equal(await app.exec('quick', `return !!document.querySelector('.copy-btn.copied')`), true, 'the copy button shows its check mark')
    await waitFor(() => app.exec('quick', `return !document.querySelector('.copy-btn.copied')`), { what: 'the check mark gone after 2 s' })
  })

  test('copies and exports keep the result\'s spacing until the user edits the text', async () => {
    await setSetting(app, 'should_compose_text', false)
    await chooseClass(app, 'text')
    await instrumentBridge(app)
    await app.exec('quick', `window.__rewriteWords = arguments[0]`, [['Total:   42  items', '  indented  line  ']])
    try {
      const before = clipboard()
      await emitScreenshot(app, await wordsPicture(app, ['Total 42 items', 'indented line']))
      const { text: automatic } = await clipboardChange(before, 'the automatic copy')
      assert.equal(automatic, 'Total:   42  items\n  indented  line')
      await waitFor(() => app.exec('quick', `return !document.querySelector('.copy-btn.copied')`), { what: 'the check mark gone' })

      execFileSync('xclip', ['-selection', 'clipboard'], { input: 'something else', stdio: ['pipe', 'ignore', 'ignore'] })
      await clickButton(app, 'Copy')
      const { text: copied } = await clipboardChange('something else', 'the copy button\'s text')
      assert.equal(copied, 'Total:   42  items\n  indented  line  \n\n')

      const file = join(app.home.home, 'spacing.txt')
      const exporting = clickButton(app, 'Export TXT')
      await answerDialog(app, ['ctrl+a', { type: file }, 'Return'])
      await exporting
      await waitFor(() => existsSync(file), { what: 'the exported text' })
      assert.equal(readFileSync(file, 'utf8'), 'Total:   42  items\n  indented  line  \n\n')

      // An edit by the user: from now on copies take the editor's text.
      const editor = await app.wd('POST', '/element', { using: 'css selector', value: '.quick-editor .ql-editor' })
      await app.wd('POST', `/element/${Object.values(editor)[0]}/value`, { text: 'Edited ' })
      await waitFor(() => app.exec('quick', `return !document.querySelector('.copy-btn.copied')`), { what: 'the check mark gone' })
      await clickButton(app, 'Copy')
      const { text: edited } = await clipboardChange(copied, 'the edited text')
      assert.match(edited, /Edited/)
    } finally {
      await app.exec('quick', 'window.__rewriteWords = null')
      await setSetting(app, 'should_compose_text', true)
    }
  })

  test('with the picture hidden, redo sits beside the class selector and reruns the picture', async () => {
    await setSetting(app, 'should_img_display', false)
    try {
      await instrumentBridge(app)
      const redo = await waitFor(
        () =>
          app.exec(
            'quick',
            `const b = document.querySelector('.text-pane .redo-btn'); return b && b.offsetParent !== null && !b.disabled ? true : null`,
          ),
        { what: 'a visible redo button in the result pane' },
      )
      assert.equal(redo, true)
      await app.exec('quick', 'window.__calls = []')
      await app.exec('quick', `document.querySelector('.text-pane .redo-btn').click()`)
      await waitFor(async () => (await calls(app)).some((c) => c.cmd === 'plugin:http|fetch' && /sign\/text/.test(c.url ?? '')), {
        what: 'the picture recognised again',
      })
      await waitFor(async () => !(await shown(app)).busy, { what: 'the run ended' })
    } finally {
      await setSetting(app, 'should_img_display', true)
    }
  })

  test('no picture is decoded, drawn or read on the window\'s thread: preparation, classifier and decoder work in workers', async () => {
    const text = await wordsPicture(app, ['A classified screenshot', 'with two lines'])
    const noCode = await wordsPicture(app, ['Nothing to decode here', 'only words and more words'], { width: 1400, height: 900 })
    // From here on, every canvas, pixel and WebAssembly call on the page is counted.
    await app.exec(
      'quick',
      `window.__pageWork = []
       const count = (owner, name) => {
         if (!owner || owner[name]?.__counted) return
         const original = owner[name]
         owner[name] = function (...args) { window.__pageWork.push(name); return original.apply(this, args) }
         owner[name].__counted = true
       }
       for (const p of [CanvasRenderingContext2D.prototype, globalThis.OffscreenCanvasRenderingContext2D?.prototype])
         for (const name of ['drawImage', 'getImageData']) count(p, name)
       for (const name of ['toDataURL', 'toBlob']) count(HTMLCanvasElement.prototype, name)
       for (const name of ['compile', 'compileStreaming', 'instantiate', 'instantiateStreaming']) count(WebAssembly, name)
       count(globalThis, 'createImageBitmap')`,
    )
    await setSetting(app, 'should_parse_img_class', true)
    try {
      const before = clipboard()
      await emitScreenshot(app, text)
      await clipboardChange(before, 'the classified picture recognised')
    } finally {
      await setSetting(app, 'should_parse_img_class', false)
    }
    // The class change reruns the shown picture, which holds no bar code either.
    await chooseClass(app, 'barcode')
    await answerDialog(app, ['Return'])
    await emitScreenshot(app, noCode)
    await waitFor(() => JSON.stringify(dialogTexts(app)).includes('Bar code parsing error'), { what: 'no bar code found', timeout: 60000 })
    await answerDialog(app, ['Return'])
    await chooseClass(app, 'text')
    assert.deepEqual(await app.exec('quick', 'return window.__pageWork'), [])
  })
})
