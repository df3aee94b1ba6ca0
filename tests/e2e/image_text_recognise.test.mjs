// The image text screen through the whole chain: two pictures drawn at test time are
// dropped (with a text file that is skipped), recognised as one batch by the real
// service and provider stand-ins, read in the viewer and exported through the real
// save dialog.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { waitFor } from './harness.mjs'
import {
  b64, batches, click, closeViewer, drop, nextWindow, page, PYTHON, run, shoot, withServicesAndScreen,
  tiles, viewerText,
} from './image_text_steps.mjs'
import { enterPath } from './dialogs.mjs'

const context = withServicesAndScreen()
let work

/** A folder of the app's home for the exported files, made on first use. */
function workDir() {
  work ??= join(context.app.home.home, 'work')
  mkdirSync(work, { recursive: true })
  return work
}
const batchesSoFar = () => batches(context.services)

const mainButton = () => page(`return document.querySelector('[data-testid=main-button]').textContent.trim()`)

test('two dropped pictures are recognised as one batch and read in the viewer', async () => {
  await shoot('empty')
  const earlier = batchesSoFar().length
  const lit = await drop([
    { name: 'first.png', words: ['HARBOR LIGHTS'] },
    { name: 'second.png', words: ['QUIET RIVER'] },
    { name: 'notes.txt', type: 'text/plain', b64: b64('just text') },
  ])
  assert.deepEqual(lit, { lit: true, after: false })
  await waitFor(async () => (await tiles()).length === 2, { what: 'two tiles' })
  assert.deepEqual((await tiles()).map((t) => t.name), ['first.png', 'second.png'])
  assert.equal(await mainButton(), 'Begin Convert')

  await click('[data-testid=main-button]')
  await waitFor(async () => (await tiles()).every((t) => t.state === 'done'), { what: 'both tiles done', timeout: 60000 })
  assert.equal(await mainButton(), 'Combine Results')
  await shoot('done')

  const made = batchesSoFar().slice(earlier)
  assert.equal(made.length, 1)
  const [batchId, batchCount, nonce] = made[0]
  assert.match(batchId, /^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  assert.equal(batchCount, 2)
  assert.match(nonce, /^[o-z][0-9a-z]{8}$/)

  await page(`document.querySelector('.tile .tile-picture').click()`)
  await waitFor(viewerText, { what: 'the viewer' })
  assert.match(await viewerText(), /HARBOR\s+LIGHTS/i)
  await page(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))`)
  await waitFor(async () => /QUIET\s+RIVER/i.test(await viewerText()), { what: 'the next picture' })
  await closeViewer()
})

test('"Combine Results" shows both texts; TXT and DOCX exports hold them', async () => {
  await click('[data-testid=main-button]')
  await waitFor(async () => /HARBOR[\s\S]*QUIET/i.test((await viewerText()) ?? ''), { what: 'combined results' })
  await shoot('combined')
  for (const [extension, button] of [['txt', 'viewer-export-txt'], ['docx', 'viewer-export-docx']]) {
    const target = join(workDir(), `combined.${extension}`)
    const dialog = await nextWindow(() => click(`[data-testid=${button}]`), `the save dialog for ${extension}`)
    await enterPath(dialog, target)
    await waitFor(() => existsSync(target), { what: `${target} written`, timeout: 40000 })
  }
  const txt = readFileSync(join(workDir(), 'combined.txt'), 'utf8')
  assert.match(txt, /HARBOR\s+LIGHTS[\s\S]*QUIET\s+RIVER/i)
  const docx = run(PYTHON, [
    '-c',
    'import docx,sys; print("\\n".join(p.text for p in docx.Document(sys.argv[1]).paragraphs))',
    join(workDir(), 'combined.docx'),
  ])
  assert.equal(docx.replace(/\s+/g, ' ').trim(), txt.replace(/\s+/g, ' ').trim())
  await closeViewer()
})
