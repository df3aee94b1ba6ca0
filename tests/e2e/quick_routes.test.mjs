// The quick window's content routes in the real app, with the real lumecta-service and
// the provider stand-ins on loopback: table, formula, QR code, bar code and offline
// text each run once; the table export is read back with a real reader.
import { test, describe } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { waitFor } from './harness.mjs'
import {
  run,
  clipboard,
  clipboardChange,
  wordsPicture,
  codePicture,
  emitScreenshot,
  setSetting,
  shown,
  chooseClass,
  answerDialog,
  clickButton,
  recordHttp,
  quickWindowSuite,
  built,
} from './quick_helpers.mjs'

describe('quick window routes', () => {
  let app
  let services
  quickWindowSuite((...started) => ([app, services] = started))

  test('table: a grid is shown, copied as CSV, and the XLSX export is the provider\'s workbook byte for byte', async () => {
    await recordHttp(app)
    await emitScreenshot(app, await wordsPicture(app, ['Name    Qty', 'Apples    3']))
    await waitFor(async () => !(await shown(app)).busy && (await shown(app)).editor.includes('Apples'), { what: 'text result' })
    const before = clipboard()
    await chooseClass(app, 'table')
    const { text } = await clipboardChange(before, 'table CSV on the clipboard')
    assert.match(text, /Apples/)
    const view = await waitFor(async () => {
      const now = await shown(app)
      return now.previewHtml.includes('<table>') ? now : null
    }, { what: 'the table grid' })
    assert.match(view.preview, /Apples/)

    const replies = await app.exec('quick', `return window.__httpReplies`)
    const tableReply = replies.find((r) => r.url.startsWith(`${services.providers.base}/`) && r.reply.ok?.status === 200 && Buffer.from(r.reply.ok.body, 'base64').toString().includes('"Data"'))
    assert.ok(tableReply, 'the provider answered the table request')
    const providerBytes = Buffer.from(JSON.parse(Buffer.from(tableReply.reply.ok.body, 'base64').toString()).Response.Data, 'base64')

    const file = join(app.home.home, 'table-export.xlsx')
    const exporting = clickButton(app, 'Export XLSX')
    await answerDialog(app, ['ctrl+a', { type: file }, 'Return'])
    await exporting
    await waitFor(() => existsSync(file), { what: 'the exported workbook' })
    assert.deepEqual(readFileSync(file), providerBytes)
    const cells = run('/usr/bin/python3', ['-c', 'import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); print([[c for c in r] for r in wb.active.iter_rows(values_only=True)])', file])
    assert.match(cells, /Apples/)
  })

  test('formula: the copy text carries "$" around the formula', async () => {
    const before = clipboard()
    await chooseClass(app, 'latex')
    const { text } = await clipboardChange(before, 'formula text on the clipboard')
    assert.match(text, /\$ Apples 3 \$/)
    for (const line of text.split("\n")) assert.match(line.trim(), /^\$ .* \$$/)
    await waitFor(async () => (await shown(app)).previewHtml.includes('katex'), { what: 'rendered math' })
  })

  test('QR code and bar code: the decoded texts, escaped in the preview and copied as they are', async () => {
    await chooseClass(app, 'qrcode')
    const markup = '<b>Lumecta</b> & "friends"'
    let before = clipboard()
    await emitScreenshot(app, await codePicture('QRCode', markup))
    let copied = await clipboardChange(before, 'QR text on the clipboard')
    assert.equal(copied.text, markup)
    const view = await shown(app)
    assert.equal(view.preview.trim(), markup)
    assert.ok(view.previewHtml.includes('&lt;b&gt;'), 'shown escaped')

    await chooseClass(app, 'barcode')
    before = clipboard()
    await emitScreenshot(app, await codePicture('Code128', 'LUMECTA-128'))
    copied = await clipboardChange(before, 'bar-code text on the clipboard')
    assert.equal(copied.text, 'LUMECTA-128')
  })

  test('offline text goes through local_ocr', async (t) => {
    if (!(await built(app, 'local_ocr', { lang: 'en-US', dataurl: 'data:image/png;base64,' }))) return t.skip('local_ocr is not built in this shell')
    await setSetting(app, 'should_offline', true)
    try {
      // The previous test's picture goes first: choosing a class runs the shown picture
      // again, and that run's result must not be taken for this one's.
      await app.exec('quick', `document.querySelector('.image-tools button:last-child').click()`)
      await waitFor(async () => (await shown(app)).picture === '', { what: 'the picture removed' })
      await chooseClass(app, 'text')
      const before = clipboard()
      // A picture without words gives an empty result, which leaves the clipboard alone.
      await emitScreenshot(app, await wordsPicture(app, []))
      await waitFor(async () => {
        const now = await shown(app)
        return now.picture !== '' && !now.busy
      }, { what: 'the blank picture\'s run' })
      assert.equal(clipboard(), before)
      await emitScreenshot(app, await wordsPicture(app, ['Offline words here']))
      const { text } = await clipboardChange(before, 'local words on the clipboard')
      assert.match(text, /Offline words here/)
      const options = await app.exec('quick', `return [...document.querySelectorAll('.class-select option')].map((o) => o.value)`)
      assert.deepEqual(options, ['text', 'qrcode', 'barcode'])
    } finally {
      await setSetting(app, 'should_offline', false)
    }
  })
})
