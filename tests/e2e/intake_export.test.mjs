// Picture preparation and result files in the real app: canvas, image decoding, the file
// commands and the save dialog are the web view's and the shell's own. Pictures are made
// at test time with Pillow; documents are read back with python-docx.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFile, execFileSync } from 'node:child_process'
import { promisify } from 'node:util'
import { mkdtempSync, readFileSync, readdirSync, rmSync, realpathSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { App, waitFor, sleep } from './harness.mjs'
import { enterPath } from './dialogs.mjs'
import { loadViews } from './views_bundle.mjs'

const PYTHON = '/usr/bin/python3'
const execFileAsync = promisify(execFile)

let app
let dir

/** Runs an async function body in the main window's page with the view modules as `v`. */
async function inPage(body, ...args) {
  await app.inWindow('main')
  const reply = await app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      (async (...args) => {
        // Preparation runs in the app's own worker, so it comes from the app's modules.
        const v = { ...window.__lumectaViews, intake: await window.__lumectaModules.intake() };
        ${body}
      })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ ok: value }), (error) => done({ err: String(error && error.message !== undefined ? error.message : error) }))`,
    args,
  })
  return reply
}

// Decodes a prepared data URL in the page and reports its type, size and a few pixels.
const INSPECT = `
  async function inspect(dataUrl, points = []) {
    const image = new Image()
    image.src = dataUrl
    await image.decode()
    const canvas = document.createElement('canvas')
    canvas.width = image.naturalWidth
    canvas.height = image.naturalHeight
    const context = canvas.getContext('2d')
    context.drawImage(image, 0, 0)
    const pixels = points.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3)))
    return { type: dataUrl.slice(0, dataUrl.indexOf(';')), width: image.naturalWidth, height: image.naturalHeight, pixels, length: dataUrl.length }
  }`

/** Reads `name` through read_file_dataurl, prepares it, and inspects the result. */
async function prepared(name, points = []) {
  const reply = await inPage(
    `${INSPECT}
     const read = await v.intake.readPath(args[0])
     const result = await v.intake.preparePicture(read.dataUrl)
     return { source: read.dataUrl, result, seen: await inspect(result, args[1]) }`,
    join(dir, name),
    points,
  )
  assert.ok(reply.ok, `preparing ${name}: ${reply.err}`)
  return reply.ok
}

const near = (pixel, colour, tolerance = 40) => pixel.every((value, i) => Math.abs(value - colour[i]) <= tolerance)

before(async () => {
  dir = realpathSync(mkdtempSync(join(tmpdir(), 'lumecta-pictures-')))
  // The pictures are made while the app starts and the view modules are built.
  const pictures = execFileAsync(PYTHON, [join(import.meta.dirname, 'make_pictures.py'), dir])
  pictures.catch(() => {}) // awaited below; a failure then fails the hook
  app = await App.start()
  await waitFor(() => app.exec('main', `return document.readyState === 'complete'`), { what: 'main page' })
  await loadViews(app, 'main')
  await pictures
})

after(async () => {
  await app?.stop()
  if (dir) rmSync(dir, { recursive: true, force: true })
})

describe('picture preparation in the web view', () => {
  test('sizes follow the rule: shorter side 1080 when both reach it, no side above 9900', async () => {
    const cases = [
      ['photo.jpg', 1440, 1080],
      ['tall.png', 600, 2000],
      ['strip.png', 396, 9900],
    ]
    for (const [name, width, height] of cases) {
      const { seen } = await prepared(name)
      assert.deepEqual([seen.type, seen.width, seen.height], ['data:image/jpeg', width, height], name)
    }
  })

  test('a picture stored sideways with orientation 6 comes out upright', async () => {
    // The red block sits at the stored top-left corner; turned a quarter clockwise it is top-right.
    const { seen } = await prepared('turned.jpg', [
      [1080 - 30, 30],
      [30, 30],
      [30, 1440 - 30],
    ])
    assert.deepEqual([seen.width, seen.height], [1080, 1440])
    assert.ok(near(seen.pixels[0], [255, 0, 0]), `top-right is red: ${seen.pixels[0]}`)
    assert.ok(!near(seen.pixels[1], [255, 0, 0]), `top-left is not red: ${seen.pixels[1]}`)
    assert.ok(!near(seen.pixels[2], [255, 0, 0]), `bottom-left is not red: ${seen.pixels[2]}`)
  })

  test('transparency becomes white', async () => {
    const { seen } = await prepared('clear.png', [
      [5, 5],
      [150, 100],
    ])
    assert.deepEqual([seen.type, seen.width, seen.height], ['data:image/jpeg', 300, 200])
    assert.ok(near(seen.pixels[0], [255, 255, 255], 6), `corner is white: ${seen.pixels[0]}`)
    assert.ok(near(seen.pixels[1], [0, 0, 0], 30), `centre stays black: ${seen.pixels[1]}`)
  })

  test('a small, strongly compressed JPEG keeps its own bytes with the orientation tag set to 1', async () => {
    const { source, result } = await prepared('tiny.jpg')
    const before = Buffer.from(source.split(',')[1], 'base64')
    const after = Buffer.from(result.split(',')[1], 'base64')
    assert.equal(result.slice(0, 23), 'data:image/jpeg;base64,')
    assert.equal(after.length, before.length)
    const changed = [...before.keys()].filter((i) => before[i] !== after[i])
    assert.equal(changed.length, 1, 'only the orientation value changes')
    // The orientation entry: tag 274 of type SHORT, in either byte order.
    const little = before.indexOf(Buffer.from([0x12, 0x01, 0x03, 0x00]))
    const tag = little > 0 ? little : before.indexOf(Buffer.from([0x01, 0x12, 0x00, 0x03]))
    assert.ok(tag > 0 && changed[0] >= tag && changed[0] < tag + 12, 'the change is inside the orientation entry')
    assert.deepEqual([before[changed[0]], after[changed[0]]], [9, 1])
  })

  test('a small JPEG that must be turned is re-encoded upright even when that is longer', async () => {
    const { source, result, seen } = await prepared('tiny6.jpg')
    assert.ok(result.length > source.length)
    assert.deepEqual([seen.type, seen.width, seen.height], ['data:image/jpeg', 240, 320])
  })

  test('an SVG picture is drawn as an image: its scripts never run', async () => {
    const svg =
      '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" onload="window.__svgRan = 1">' +
      '<script>window.__svgRan = 2</script><rect width="200" height="100" fill="#00f"/></svg>'
    const reply = await inPage(
      `${INSPECT}
       window.__svgRan = 0
       const result = await v.intake.preparePicture('data:image/svg+xml;base64,' + btoa(args[0]))
       await new Promise((resolve) => setTimeout(resolve, 200))
       return { seen: await inspect(result, [[100, 50]]), ran: window.__svgRan }`,
      svg,
    )
    assert.ok(reply.ok, reply.err)
    assert.equal(reply.ok.ran, 0)
    assert.deepEqual([reply.ok.seen.width, reply.ok.seen.height], [200, 100])
    assert.ok(near(reply.ok.seen.pixels[0], [0, 0, 255]), `drawn blue: ${reply.ok.seen.pixels[0]}`)
  })

  test('what is not a picture fails with a clear text and leaves the page working', async () => {
    const cases = [
      ['data:image/png;base64,AAAAAAAA', 'Failed to load the image.'],
      ['data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==', 'Failed to load the image.'],
      ['data:text/plain;base64,aGVsbG8=', 'The first argument must be an image File or Blob object.'],
      ['data:application/pdf;base64,JVBERi0xLjQ=', 'The first argument must be an image File or Blob object.'],
    ]
    for (const [dataUrl, text] of cases) {
      const reply = await inPage('return v.intake.preparePicture(args[0])', dataUrl)
      assert.deepEqual(reply, { err: text }, dataUrl.slice(0, 30))
    }
    assert.equal(await app.exec('main', 'return 1 + 1'), 2)
  })

  test('two reads of one file give one key; the same picture as PNG and as JPEG gives two', async () => {
    const reply = await inPage(
      `const a = await v.intake.readPath(args[0])
       const b = await v.intake.readPath(args[0])
       const jpeg = await v.intake.preparePicture(a.dataUrl)
       return [await v.intake.pictureKey(a.dataUrl), await v.intake.pictureKey(b.dataUrl), await v.intake.pictureKey(jpeg)]`,
      join(dir, 'clear.png'),
    )
    const [first, second, other] = reply.ok
    assert.match(first, /^[0-9a-f]{40}$/)
    assert.equal(first, second)
    assert.notEqual(first, other)
  })
})

describe('result files', () => {
  test('DOCX: A4, the margins, indent, spacing and size, one paragraph per line with the empty one kept', async () => {
    const file = join(dir, 'result.docx')
    const reply = await inPage(
      `const b64 = await v.exporting.textToDocx(args[0])
       await window.webkit.messageHandlers.ipc.postMessage({ cmd: 'save_file_b64', args: { file: args[1], b64 }, label: 'main' })
       return b64.length`,
      '第一段 the first paragraph\n\nthird, after an empty one',
      file,
    )
    assert.ok(reply.ok > 0, reply.err)
    const read = JSON.parse(execFileSync(PYTHON, [join(import.meta.dirname, 'read_docx.py'), file], { encoding: 'utf8' }))
    assert.equal(read.sections, 1)
    assert.deepEqual(read.page, [11906, 16838])
    assert.match(read.orientation, /PORTRAIT/)
    assert.deepEqual(read.margins, [1440, 1440, 1800, 1800])
    assert.deepEqual(
      read.paragraphs.map((p) => p.text),
      ['第一段 the first paragraph', '', 'third, after an empty one'],
    )
    for (const paragraph of read.paragraphs) {
      assert.equal(paragraph.runs.length, 1)
      assert.equal(paragraph.runs[0].size, 12)
      assert.equal(paragraph.firstLineIndent, 480)
      assert.equal(Number(paragraph.line), 312)
      assert.equal(paragraph.lineRule, 'auto')
      assert.match(paragraph.alignment ?? 'LEFT', /LEFT/)
    }
  })

  test('TXT: UTF-8 without a byte-order mark, line feeds as they are', async () => {
    const file = join(dir, 'result.txt')
    const text = '收据 Receipt\n\nTotal: 12,50 €\n'
    const reply = await inPage(
      `await window.webkit.messageHandlers.ipc.postMessage({ cmd: 'save_file_b64', args: { file: args[1], b64: v.exporting.textToTxt(args[0]) }, label: 'main' })
       return true`,
      text,
      file,
    )
    assert.ok(reply.ok, reply.err)
    const bytes = readFileSync(file)
    assert.ok(bytes.equals(Buffer.from(text, 'utf8')))
    assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf])
  })

  test('the save flow: the save dialog, the file written, the success notice; a cancel writes nothing', async () => {
    const mapped = () =>
      execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--class', 'lumecta'], { encoding: 'utf8' })
        .split('\n')
        .filter(Boolean)
    const windowsBefore = mapped()
    const saveAndAct = async (keys) => {
      await app.exec('main', `window.__saved = undefined
        window.__lumectaViews.exporting.exportText('第一行\\nsecond', 'receipt.jpg', 'txt').then((outcome) => (window.__saved = outcome))
        return true`)
      const dialog = await waitFor(() => mapped().find((id) => !windowsBefore.includes(id)), { what: 'the save dialog' })
      execFileSync('xdotool', ['windowactivate', '--sync', dialog])
      await sleep(300)
      await keys(dialog)
      return waitFor(() => app.exec('main', 'return window.__saved'), { what: 'the save outcome' })
    }
    const key = (name) => execFileSync('xdotool', ['key', '--clearmodifiers', name])

    const target = join(dir, 'saved.txt')
    const saved = await saveAndAct((dialog) => enterPath(dialog, target))
    assert.equal(saved, 'saved')
    assert.equal(readFileSync(target, 'utf8'), '第一行\nsecond')
    const notice = await waitFor(() => app.exec('main', `return document.querySelector('.notice-success')?.textContent`), {
      what: 'the success notice',
    })
    assert.equal(notice, 'Success')

    const noNotice = () => app.exec('main', `return document.querySelector('.notice') === null`)
    await waitFor(noNotice, { what: 'the notice gone' })
    const filesBefore = readdirSync(dir).sort()
    const cancelled = await saveAndAct(async () => key('Escape'))
    assert.equal(cancelled, 'cancelled')
    assert.deepEqual(readdirSync(dir).sort(), filesBefore)
    assert.equal(await noNotice(), true)
  })
})
