// The image classifier in the real web view: the shipped model loads in the classifier's
// worker from the app's asset scheme on the WebAssembly backend, names the class of a
// generated picture of each kind, and leaves no tensor behind, also for pictures that are
// odd or unreadable.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { App, waitFor } from './harness.mjs'

const CLASSES = ['barcode', 'idcardbg', 'idcardfg', 'latex', 'qrcode', 'table', 'text']
const TOOLS = resolve(import.meta.dirname, '../../tools/classifier')
const CROPS = resolve(import.meta.dirname, 'classifier_crops')

// Runs an async function body in the quick window with the classifier modules in scope as
// `classifier` and `runtime`; resolves with its value or {error}.
async function inQuick(app, body, args = []) {
  await app.inWindow('quick')
  return app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1]; const args = Array.from(arguments).slice(0, -1);
      (async () => {
        const classifier = await window.__lumectaModules.classifier()
        const runtime = await window.__lumectaModules.classifierRuntime()
        ${body}
      })().then(done, (e) => done({ error: String(e && e.message || e) }))`,
    args,
  })
}

describe('image classifier in the web view', () => {
  let app
  let pictures
  before(async () => {
    pictures = mkdtempSync(join(tmpdir(), 'lumecta-classifier-'))
    // Held-out synthetic seeds (offset 1 of each class); the model's accuracy on such pictures
    // is measured by the tools, this checks that the web view classifies like training did.
    execFileSync('/usr/bin/python3', ['-W', 'ignore', join(TOOLS, 'samples.py'), pictures, '1'])
    app = await App.start()
    await waitFor(() => app.exec('quick', 'return !!window.__lumectaModules'), { what: 'quick window page' })
  })
  after(async () => {
    await app?.stop()
    rmSync(pictures, { recursive: true, force: true })
  })

  test('the shipped model loads once from the asset scheme on the WebAssembly backend with SIMD', async () => {
    const got = await inQuick(
      app,
      `const a = await classifier.loadClassifier(); const b = await classifier.loadClassifier()
       const outside = performance.getEntriesByType('resource').map((e) => e.name)
         .filter((n) => !n.startsWith(location.origin) && !n.startsWith('data:') && !n.startsWith('blob:'))
       const model = performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('/models/image-classifier/'))
       const served = await fetch(classifier.MODEL_URL)
       const doc = await served.json()
       return { same: a === b, backend: a.backend, simd: a.simd, outside, model: model.map((n) => n.slice(location.origin.length)).sort(),
                origin: location.origin, served: served.url, shards: doc.weightsManifest[0].paths }`,
    )
    assert.equal(got.error, undefined, got.error)
    assert.equal(got.same, true)
    assert.equal(got.backend, 'wasm')
    // this engine runs WebAssembly SIMD, so the backend must have taken its SIMD binary
    assert.equal(got.simd, true)
    assert.deepEqual(got.outside, [])
    assert.match(got.origin, /^lumecta:/)
    assert.equal(got.served, `${got.origin}/models/image-classifier/model.json`)
    assert.deepEqual(got.shards, ['group1-shard1of2.bin', 'group1-shard2of2.bin'])
    // Where the engine keeps resource timings for the app's scheme, they name only the model files.
    if (got.model.length) {
      assert.deepEqual(got.model, [
        '/models/image-classifier/group1-shard1of2.bin',
        '/models/image-classifier/group1-shard2of2.bin',
        '/models/image-classifier/model.json',
      ])
    }
  })

  test('a generated picture of each class is named correctly and leaves no tensor', async () => {
    const urls = CLASSES.map((c) => 'data:image/png;base64,' + readFileSync(join(pictures, `${c}.png`)).toString('base64'))
    const got = await inQuick(
      app,
      `await classifier.loadClassifier()
       const before = await classifier.classifierTensors()
       const results = []
       for (const url of args[0]) results.push(await classifier.classifyImage(url))
       return { results, before, after: await classifier.classifierTensors() }`,
      [urls],
    )
    assert.equal(got.error, undefined, got.error)
    assert.equal(got.after, got.before, 'tensors left behind')
    got.results.forEach((r, i) => {
      assert.equal(r.labels.length, 7)
      assert.deepEqual([...r.labels].sort(), CLASSES)
      assert.ok(Math.abs(r.scores.reduce((a, b) => a + b, 0) - 1) < 1e-4)
      assert.ok(r.scores.every((s, k) => k === 0 || s <= r.scores[k - 1]), 'scores fall')
      assert.equal(r.labels[0], CLASSES[i], `${CLASSES[i]} picture: ${JSON.stringify(r)}`)
    })
  })

  test('realistic page crops that an earlier model misnamed are named right', async () => {
    // Selections cut out of browser-rendered pages (the dev split of the tools' realistic
    // held-out set), each of a kind the previous model got wrong: a card back with a
    // machine-readable zone (taken for text), a card front with labelled fields (taken for a
    // table), an aligned system of equations on a dark slide (taken for a card front), a
    // two-row table (taken for text), a narrow table of dates and percentages (taken for a card
    // back) and a chat (taken for a bar code).
    const names = readdirSync(CROPS).filter((n) => n.endsWith('.jpg')).sort()
    assert.ok(names.length >= 6, `crops: ${names}`)
    const urls = names.map((n) => 'data:image/jpeg;base64,' + readFileSync(join(CROPS, n)).toString('base64'))
    const got = await inQuick(
      app,
      `const out = []
       for (const url of args[0]) { const r = await classifier.classifyImage(url); out.push([r.labels[0], r.scores[0]]) }
       return out`,
      [urls],
    )
    assert.equal(got.error, undefined, got.error)
    const wrong = names.map((n, i) => [n, got[i][0]]).filter(([n, label]) => label !== n.split('_')[0])
      .map(([n, label]) => `${n} named ${label}`)
    assert.deepEqual(wrong, [])
  })

  test('a decoded picture gives the same model input as its full pixel array', async () => {
    // The view reads only the picture rows the input samples; this compares that with the input
    // made from every pixel of the same picture, for pictures wide, tall, small and odd-sized.
    // The sampling runs here on the page, where the runtime first needs its backend.
    const got = await inQuick(
      app,
      `await runtime.initBackend()
       const out = {}
       for (const [w, h] of [[1920, 1080], [333, 1201], [45, 17], [2001, 40]]) {
         const c = document.createElement('canvas'); c.width = w; c.height = h
         const g = c.getContext('2d')
         let s = w * 31 + h
         const rnd = () => { s = (s * 1103515245 + 12345) & 0x7fffffff; return s / 0x7fffffff }
         for (let i = 0; i < 400; i++) {
           g.fillStyle = 'rgb(' + [rnd(), rnd(), rnd()].map((v) => Math.floor(v * 256)).join(',') + ')'
           g.fillRect(rnd() * w, rnd() * h, rnd() * w / 8 + 1, rnd() * h / 8 + 1)
         }
         const image = await classifier.decodePicture(c.toDataURL('image/png'))
         const full = document.createElement('canvas'); full.width = w; full.height = h
         const fg = full.getContext('2d'); fg.drawImage(image, 0, 0)
         const before = runtime.liveTensors()
         const a = runtime.prepareInput(image); const b = runtime.prepareInput(fg.getImageData(0, 0, w, h))
         const va = a.dataSync(), vb = b.dataSync()
         a.dispose(); b.dispose()
         let diff = 0, grey = 0
         for (let i = 0; i < va.length; i++) { diff = Math.max(diff, Math.abs(va[i] - vb[i])); if (va[i] === 0) grey++ }
         out[w + 'x' + h] = { diff, grey, length: va.length, leaked: runtime.liveTensors() - before }
       }
       return out`,
    )
    assert.equal(got.error, undefined, got.error)
    for (const [size, r] of Object.entries(got)) {
      assert.equal(r.length, 224 * 224 * 3, size)
      // The engine may round a pixel copied in a strip one level off from the same pixel copied
      // whole; weighted by bilinear sampling that stays far below 1e-3 (a tenth of a level).
      assert.ok(r.diff < 1e-3, `${size}: ${JSON.stringify(r)}`)
      assert.ok(r.grey < r.length, `${size}: the input holds more than mid-grey`)
      assert.equal(r.leaked, 0, size)
    }
  })

  test('odd and unreadable pictures give a result or a clear error, never a leaked tensor', async () => {
    const got = await inQuick(
      app,
      `await classifier.loadClassifier()
       const canvasUrl = (w, h, paint) => { const c = document.createElement('canvas'); c.width = w; c.height = h
         const g = c.getContext('2d'); paint(g, w, h); return c.toDataURL('image/png') }
       const cases = {
         one_pixel: canvasUrl(1, 1, (g) => { g.fillStyle = '#123456'; g.fillRect(0, 0, 1, 1) }),
         long_strip: canvasUrl(10000, 50, (g, w, h) => { g.fillStyle = '#fff'; g.fillRect(0, 0, w, h); g.fillStyle = '#000'
           g.font = '30px sans-serif'; for (let x = 0; x < w; x += 400) g.fillText('a long line of text', x, 35) }),
         transparent: canvasUrl(300, 200, () => {}),
         undecodable: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB',
         not_a_picture: 'data:text/plain;base64,aGVsbG8=',
       }
       const before = await classifier.classifierTensors()
       const out = {}
       for (const [name, url] of Object.entries(cases)) {
         try { const r = await classifier.classifyImage(url); out[name] = { labels: r.labels.length, sum: r.scores.reduce((a, b) => a + b, 0) } }
         catch (e) { out[name] = { error: String(e.message) } }
       }
       return { out, before, after: await classifier.classifierTensors() }`,
    )
    assert.equal(got.error, undefined, got.error)
    assert.equal(got.after, got.before, 'tensors left behind')
    for (const name of ['one_pixel', 'long_strip', 'transparent']) {
      assert.equal(got.out[name].labels, 7, `${name}: ${JSON.stringify(got.out[name])}`)
      assert.ok(Math.abs(got.out[name].sum - 1) < 1e-4)
    }
    for (const name of ['undecodable', 'not_a_picture']) {
      assert.equal(got.out[name].error, 'The picture could not be read.', name)
    }
  })
})
