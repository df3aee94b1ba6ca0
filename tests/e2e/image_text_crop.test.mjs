// A crop in the real crop editor changes what is recognised: only the kept part's text
// comes back from the real service and provider stand-ins.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { waitFor } from './harness.mjs'
import { click, closeViewer, drop, openScreen, page, shoot, startServices, stopServices, tiles, viewerText } from './image_text_steps.mjs'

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

test('a crop to the top half recognises only the top line', async () => {
  await drop([{ name: 'two-lines.png', words: ['ALPHA NORTH', 'OMEGA SOUTH'], height: 400, gap: 220 }])
  await waitFor(async () => (await tiles()).length === 1, { what: 'one tile' })
  await click('.tile-actions .tile-action:not(.primary)')
  await waitFor(() => page(`const i = document.querySelector('.crop-area img'); return !!(i && i.cropper && i.cropper.ready)`), {
    what: 'the crop editor',
  })
  await shoot('crop')
  await page(`const c = document.querySelector('.crop-area img').cropper
    const d = c.getCanvasData()
    c.setCropBoxData({ left: d.left, top: d.top, width: d.width, height: d.height * 0.45 })`)
  await click('[data-testid=crop-accept]')
  await waitFor(async () => !(await page(`return !!document.querySelector('[data-testid=crop-editor]')`)), { what: 'the editor closed' })
  const size = await page(`return new Promise((r) => { const i = new Image(); i.onload = () => r([i.naturalWidth, i.naturalHeight]); i.src = document.querySelector('.tile img').src })`)
  assert.equal(size[0], 1000, 'the crop keeps the picture’s own resolution')
  assert.ok(size[1] > 150 && size[1] < 200, `cropped height ${size[1]}`)

  await click('.tile-action.primary')
  await waitFor(async () => (await tiles())[0].state !== 'pending' && (await tiles())[0].state !== 'processing', {
    what: 'recognised',
    timeout: 60000,
  })
  assert.equal((await tiles())[0].state, 'done')
  await click('.tile-picture')
  await waitFor(viewerText, { what: 'the viewer' })
  const text = await viewerText()
  assert.match(text, /ALPHA/i)
  assert.doesNotMatch(text, /OMEGA/i)
  await closeViewer()
})
