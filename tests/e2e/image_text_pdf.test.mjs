// PDF input on the image text screen: pages become pictures named after the file, a
// batch after a PDF import carries a nonce letter from a–n, a protected PDF asks for
// its password, and damaged or hostile files change nothing.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { waitFor } from './harness.mjs'
import { makePdf } from './pdf_maker.mjs'
import {
  b64, batches, click, closeViewer, drop, openScreen, page, run, shoot, startServices, stopServices, tiles, viewerText,
} from './image_text_steps.mjs'

let services
let app

before(async () => {
  services = await startServices()
  app = await openScreen()
})

after(async () => {
  await app?.stop()
  stopServices(services)
})

const errorNotice = () => page(`const n = [...document.querySelectorAll('.notice-error')].pop(); return n ? n.textContent : null`)

test('a three-page PDF replaces the list with report_1.png … and its batch carries a PDF nonce', async () => {
  await drop([{ name: 'seed.png', words: ['SEED'] }])
  await waitFor(async () => (await tiles()).length === 1, { what: 'a tile' })
  const pdf = makePdf(['Page one heading', 'The quick brown fox jumps', 'Page three closing'])
  await drop([{ name: 'report.pdf', type: 'application/pdf', b64: b64(pdf) }])
  await waitFor(async () => (await tiles()).map((t) => t.name).join() === 'report_1.png,report_2.png,report_3.png', {
    what: 'three page tiles',
    timeout: 30000,
  })
  const size = await page(`return new Promise((r) => { const i = new Image(); i.onload = () => r([i.naturalWidth, i.naturalHeight]); i.src = document.querySelector('.tile img').src })`)
  assert.deepEqual(size, [420, 595], 'one pixel per point at a pixel ratio of 1')

  const earlier = batches(services).length
  await click('[data-testid=main-button]')
  await waitFor(async () => (await tiles()).every((t) => t.state === 'done'), { what: 'three pages done', timeout: 60000 })
  const made = batches(services).slice(earlier)
  assert.equal(made.length, 1)
  assert.equal(made[0][1], 3)
  assert.match(made[0][2], /^[a-n][0-9a-z]{8}$/)
  await page(`document.querySelectorAll('.tile .tile-picture')[1].click()`)
  await waitFor(viewerText, { what: 'the viewer' })
  assert.match(await viewerText(), /quick\s+brown\s+fox/i)
  await closeViewer()
})

test('a protected PDF asks for its password; a wrong one shows the message, the right one imports', async () => {
  const plain = join(app.home.home, 'plain.pdf')
  const locked = join(app.home.home, 'locked.pdf')
  writeFileSync(plain, makePdf(['Secret page one', 'Secret page two']))
  run('qpdf', ['--encrypt', 'open-sesame', 'owner-pass', '256', '--', plain, locked])
  const data = b64(readFileSync(locked))
  const promptShown = () => page(`return !!document.querySelector('[data-testid=pdf-password]')`)
  const listed = (await tiles()).length

  await drop([{ name: 'locked.pdf', type: 'application/pdf', b64: data }])
  await waitFor(promptShown, { what: 'the password prompt' })
  await shoot('password')
  assert.equal(await page(`return document.activeElement && document.activeElement.dataset.testid`), 'pdf-password-field')
  await click('[data-testid=pdf-password-close]')
  await waitFor(async () => !(await promptShown()), { what: 'the prompt closed' })
  assert.equal((await tiles()).length, listed, 'closing the prompt keeps the list')

  const submit = (password) =>
    page(`const f = document.querySelector('[data-testid=pdf-password-field]')
      f.value = arguments[0]; f.dispatchEvent(new Event('input'))
      f.form.requestSubmit()`, [password])
  await drop([{ name: 'locked.pdf', type: 'application/pdf', b64: data }])
  await waitFor(promptShown, { what: 'the password prompt again' })
  await submit('wrong')
  assert.match(await waitFor(errorNotice, { what: 'an error notice' }), /password/i)
  assert.equal((await tiles()).length, 0)

  await drop([{ name: 'locked.pdf', type: 'application/pdf', b64: data }])
  await waitFor(promptShown, { what: 'the password prompt a third time' })
  await submit('open-sesame')
  await waitFor(async () => (await tiles()).map((t) => t.name).join() === 'locked_1.png,locked_2.png', {
    what: 'two pages',
    timeout: 30000,
  })
})

test('a broken picture and a scripted SVG never run anything; a corrupt PDF shows the renderer’s message', async () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><script>document.title="owned"</script><rect width="40" height="40"/></svg>'
  await drop([
    { name: 'broken.png', type: 'image/png', b64: b64('not a png at all') },
    { name: 'script.svg', type: 'image/svg+xml', b64: b64(svg) },
  ])
  await waitFor(async () => (await tiles()).some((t) => t.name === 'script.svg'), { what: 'the SVG listed' })
  assert.ok(!(await tiles()).some((t) => t.name === 'broken.png'))
  assert.notEqual(await page('return document.title'), 'owned')

  await page(`document.querySelectorAll('.notice-error').forEach((n) => n.remove())`)
  await drop([{ name: 'corrupt.pdf', type: 'application/pdf', b64: b64('%PDF-1.4\nnothing here\n') }])
  assert.match(await waitFor(errorNotice, { what: 'the corrupt PDF notice' }), /\S/)
  await waitFor(async () => !(await page(`return !!document.querySelector('[data-testid=pdf-spinner]')`)), { what: 'the spinner gone' })
})
