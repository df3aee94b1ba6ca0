// The table and formula screens through the whole chain: pictures drawn at test time,
// recognised by the real service and provider stand-ins, read in the viewers, copied to
// the clipboard and exported through the real save dialog.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { waitFor } from './harness.mjs'
import {
  click, closeViewer, drop, nextWindow, openScreen, page, PYTHON, run, startServices, stopServices, tiles,
} from './image_text_steps.mjs'
import { enterPath } from './dialogs.mjs'

let services
let app
let work
let providersBase

before(async () => {
  services = await startServices()
  providersBase = `http://127.0.0.1:${JSON.parse(readFileSync(join(services.dir, 'providers.json'), 'utf8')).listen.port}`
  app = await openScreen()
  work = join(app.home.home, 'work')
  mkdirSync(work)
})

after(async () => {
  await app?.stop()
  stopServices(services)
})

const clipboard = () => run('xclip', ['-o', '-selection', 'clipboard'])
const setSetting = (key, value) => app.invoke('main', 'plugin:store|set', { path: 'settings.json', key, value })
const menu = (name) => page(`return !!document.querySelector('[data-menu=' + arguments[0] + ']')`, [name])

async function goTo(name, screen) {
  await click(`[data-menu=${name}]`)
  await waitFor(() => page(`return !!document.querySelector('[data-testid=${screen}]')`), { what: `the ${name} screen` })
}

/** The `Data` of the last table reply the provider stand-in sent. */
async function providerData() {
  const answer = await fetch(`${providersBase}/control/last-table`, { method: 'POST' })
  return (await answer.json()).Data
}

test('a table picture is shown as a grid, copied as CSV and exported as the provider’s workbook and as TXT', async () => {
  await goTo('excel', 'table-screen')
  // A drop of two pictures adds nothing.
  await drop([{ name: 'a.png', words: ['ONE'] }, { name: 'b.png', words: ['TWO'] }])
  assert.equal((await tiles()).length, 0)

  await drop([{ name: 'sales.png', words: ['Fruit           Count', 'Apple           12', 'Pear             7'], width: 1100, height: 400 }])
  await waitFor(async () => (await tiles()).length === 1, { what: 'one tile' })
  await click('[data-testid=main-button]')
  await waitFor(async () => (await tiles())[0].state === 'done', { what: 'the table recognised', timeout: 60000 })

  await page(`document.querySelector('.tile .tile-picture').click()`)
  await waitFor(() => page(`return document.querySelectorAll('[data-testid=sheet-grid] td').length > 0`), { what: 'the grid' })
  const grid = await page(`return [...document.querySelectorAll('[data-testid=sheet-grid] tr')].map((tr) => [...tr.cells].map((td) => td.textContent))`)
  const flat = grid.flat().map((cell) => cell.toUpperCase())
  for (const word of ['FRUIT', 'COUNT', 'APPLE', '12', 'PEAR', '7']) assert.ok(flat.some((cell) => cell.includes(word)), `${word} not in ${JSON.stringify(grid)}`)
  assert.ok(grid.length >= 3, JSON.stringify(grid))

  await click('[data-testid=viewer-copy]')
  const csv = grid.map((row) => `${row.join(',')}\n`).join('') + '\n'
  await waitFor(() => clipboard() === csv, { what: 'the CSV on the clipboard' })

  const xlsx = join(work, 'sales.xlsx')
  const txt = join(work, 'sales.txt')
  for (const [target, button] of [[txt, 'viewer-export-txt'], [xlsx, 'viewer-export-xlsx']]) {
    const dialog = await nextWindow(() => click(`[data-testid=${button}]`), `the save dialog for ${target}`)
    await enterPath(dialog, target)
    await waitFor(() => existsSync(target), { what: `${target} written`, timeout: 15000 })
  }
  // The saved workbook is the provider's Data, byte for byte.
  const provider = await providerData()
  assert.ok(provider, 'no table reply seen')
  assert.ok(readFileSync(xlsx).equals(Buffer.from(provider, 'base64')))
  const cells = JSON.parse(
    run(PYTHON, ['-c', 'import json,sys,openpyxl\nws=openpyxl.load_workbook(sys.argv[1]).active\nprint(json.dumps([[c if c is not None else "" for c in r] for r in ws.iter_rows(values_only=True)]))', xlsx]),
  )
  assert.deepEqual(cells, grid)
  assert.equal(readFileSync(txt, 'utf8'), csv)
  await closeViewer()
})

test('a formula picture is typeset and copied with "$" markers', async () => {
  await goTo('latex', 'formula-screen')
  await drop([{ name: 'sum.png', words: ['x + y = 10'] }])
  await waitFor(async () => (await tiles()).length === 1, { what: 'one tile' })
  await click('[data-testid=main-button]')
  await waitFor(async () => (await tiles())[0].state === 'done', { what: 'the formula recognised', timeout: 60000 })
  await page(`document.querySelector('.tile .tile-picture').click()`)
  await waitFor(() => page(`return !!document.querySelector('[data-testid=formula-result] .katex')`), { what: 'a typeset formula' })
  await click('[data-testid=viewer-copy]')
  await waitFor(() => /^ ?\$ .*10.* \$ ?\n$/.test(clipboard()), { what: 'the copy text on the clipboard' })
  await closeViewer()
  await click('[data-testid=remove-all]')
})

test('a batch of three formula pictures with one planned provider failure shows one failed tile and no notice', async () => {
  await drop([
    { name: 'f1.png', words: ['a + b = 3'] },
    { name: 'f2.png', words: ['c - d = 4'] },
    { name: 'f3.png', words: ['e * f = 5'] },
  ])
  await waitFor(async () => (await tiles()).length === 3, { what: 'three tiles' })
  await fetch(`${providersBase}/control/fail`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ endpoint: 'xunfei_formula', code: 10222, message: 'too large', times: 1 }),
  })
  await click('[data-testid=main-button]')
  await waitFor(async () => (await tiles()).every((t) => t.state === 'done' || t.state === 'failed'), { what: 'the batch done', timeout: 90000 })
  assert.deepEqual((await tiles()).map((t) => t.state).sort(), ['done', 'done', 'failed'])
  assert.equal(await page(`return document.querySelectorAll('.notice-error').length`), 0)
})

test('offline mode hides both side-bar entries at once and leaves the formula screen', async () => {
  assert.ok(await page(`return !!document.querySelector('[data-testid=formula-screen]')`))
  assert.ok((await menu('latex')) && (await menu('excel')))
  await setSetting('should_offline', true)
  await waitFor(async () => !(await menu('latex')) && !(await menu('excel')), { what: 'both entries hidden' })
  await waitFor(() => page(`return !!document.querySelector('[data-testid=image-text-screen]')`), { what: 'the entry screen' })
  await setSetting('should_offline', false)
  await waitFor(async () => (await menu('latex')) && (await menu('excel')), { what: 'both entries back' })
})
