// Renders the measuring set with headless Chromium and writes, for each picture,
// the JPEG the quick window would hand to `local_ocr` (prepared as the app prepares
// every picture: white ground, quality 0.6, the shorter side brought down to 1080
// when both sides reach it) and its truth: every line of text it shows, in reading
// order, with its box in the JPEG's pixels.
//
//   node make_set.mjs OUT_DIR
// Writes OUT_DIR/<name>.jpg and OUT_DIR/manifest.json.
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { PICTURES } from './pages.mjs'

/** Chromium's DevTools protocol over its pipe (fd 3 in, fd 4 out, NUL-terminated JSON). */
class Browser {
  constructor() {
    this.profile = mkdtempSync(join(tmpdir(), 'lumecta-ocr-set-'))
    this.child = spawn('chromium', [
      '--headless=new', '--no-sandbox', '--disable-gpu', '--hide-scrollbars', '--remote-debugging-pipe',
      '--no-first-run', '--disable-extensions', '--disable-background-networking', '--mute-audio',
      `--user-data-dir=${this.profile}`, 'about:blank',
    ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] })
    this.next = 0
    this.waiting = new Map()
    let pending = Buffer.alloc(0)
    this.child.stdio[4].on('data', (data) => {
      pending = Buffer.concat([pending, data])
      for (let end = pending.indexOf(0); end >= 0; end = pending.indexOf(0)) {
        const message = JSON.parse(pending.subarray(0, end).toString())
        pending = pending.subarray(end + 1)
        const waiter = this.waiting.get(message.id)
        if (!waiter) continue
        this.waiting.delete(message.id)
        if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`))
        else waiter.resolve(message.result)
      }
    })
    this.child.on('exit', (code) => {
      for (const waiter of this.waiting.values()) waiter.reject(new Error(`chromium exited with ${code}`))
      this.waiting.clear()
    })
  }

  send(method, params = {}, sessionId = undefined) {
    const id = ++this.next
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method })
      this.child.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0')
    })
  }

  async open() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' })
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true })
    const call = (method, params) => this.send(method, params, sessionId)
    await call('Page.enable')
    const { frameTree } = await call('Page.getFrameTree')
    return { call, frame: frameTree.frame.id }
  }

  close() {
    this.child.kill()
    rmSync(this.profile, { recursive: true, force: true })
  }
}

async function evaluate(tab, expression) {
  const { result, exceptionDetails } = await tab.call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true })
  if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text)
  return result.value
}

// Runs in the page: splits every `wrap` block into one element per visual line,
// hides lines the viewport cuts, and answers every shown line's text and ink box
// (the union of its glyph rectangles) in CSS pixels, in document order.
const MEASURE = `(async () => {
  await document.fonts.ready
  for (const block of document.querySelectorAll('.wrap')) {
    const text = block.textContent.replace(/\\s+/g, ' ').trim()
    block.textContent = text
    const node = block.firstChild
    const lines = []
    let start = 0, lastTop = null
    for (let i = 0; i < text.length; i++) {
      if (text[i] === ' ') continue
      const range = document.createRange()
      range.setStart(node, i)
      range.setEnd(node, i + 1)
      const rect = range.getClientRects()[0]
      if (!rect) continue
      if (lastTop !== null && rect.top > lastTop + rect.height / 2) {
        lines.push(text.slice(start, i))
        start = i
      }
      lastTop = rect.top
    }
    lines.push(text.slice(start))
    block.textContent = ''
    for (const line of lines) {
      const span = document.createElement('span')
      span.className = 'ln'
      span.textContent = line.trim()
      block.appendChild(span)
    }
  }
  const boxOf = (element) => {
    const range = document.createRange()
    range.selectNodeContents(element)
    let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity
    for (const r of range.getClientRects()) {
      if (r.width === 0 || r.height === 0) continue
      left = Math.min(left, r.left); top = Math.min(top, r.top)
      right = Math.max(right, r.right); bottom = Math.max(bottom, r.bottom)
    }
    return left === Infinity ? null : [left, top, right, bottom]
  }
  const width = innerWidth, height = innerHeight
  const lines = []
  for (const element of document.querySelectorAll('.ln')) {
    const text = (element.dataset.text ?? element.textContent).replace(/\\s+/g, ' ').trim()
    const box = boxOf(element)
    if (!text || !box) continue
    if (box[0] < 0 || box[1] < 0 || box[2] > width || box[3] > height) {
      element.style.visibility = 'hidden'
      continue
    }
    // A line covered by another element (a status bar over a list's last row) is not
    // in the picture.
    const top = document.elementFromPoint((box[0] + box[2]) / 2, (box[1] + box[3]) / 2)
    if (!top || !(element === top || element.contains(top) || top.contains(element))) continue
    const group = element.closest('[data-crop]')?.dataset.crop ?? null
    lines.push({ text, box, group, element: lines.length })
    element.dataset.line = String(lines.length - 1)
  }
  return lines
})()`

// Runs in the page: the union box of the lines a crop asks for.
const cropBox = (crop) => `(() => {
  const crop = ${JSON.stringify(crop)}
  const wanted = new Set()
  if (crop.select) for (const el of document.querySelectorAll(crop.select)) {
    if (el.dataset.line !== undefined) wanted.add(el.dataset.line)
    for (const line of el.querySelectorAll('[data-line]')) wanted.add(line.dataset.line)
  }
  return [...wanted].map(Number)
})()`

// Runs in the page: prepares a PNG the way the app's picture preparation does.
const PREPARE = (png) => `new Promise((resolve, reject) => {
  const image = new Image()
  image.onload = () => {
    let w = image.naturalWidth, h = image.naturalHeight
    if (w >= 1080 && h >= 1080) {
      const ratio = Math.max(1080 / w, 1080 / h)
      w = Math.floor(w * ratio); h = Math.floor(h * ratio)
    }
    const canvas = document.createElement('canvas')
    canvas.width = w; canvas.height = h
    const g = canvas.getContext('2d')
    g.fillStyle = '#fff'
    g.fillRect(0, 0, w, h)
    g.drawImage(image, 0, 0, w, h)
    resolve({ url: canvas.toDataURL('image/jpeg', 0.6), width: w, height: h })
  }
  image.onerror = () => reject(new Error('the screenshot could not be decoded'))
  image.src = 'data:image/png;base64,${png}'
})`

async function render(browser, picture) {
  const tab = await browser.open()
  const [cssWidth, cssHeight] = picture.view
  await tab.call('Emulation.setDeviceMetricsOverride', { width: cssWidth, height: cssHeight, deviceScaleFactor: picture.scale, mobile: false })
  await tab.call('Page.setDocumentContent', { frameId: tab.frame, html: picture.html() })
  const lines = await evaluate(tab, MEASURE)

  let chosen = lines
  if (picture.crop) {
    const byNumber = picture.crop.select ? new Set(await evaluate(tab, cropBox(picture.crop))) : null
    const groups = picture.crop.group ? [picture.crop.group] : picture.crop.groups
    chosen = lines.filter((line, i) => (byNumber ? byNumber.has(i) : groups.includes(line.group)))
    if (chosen.length === 0) throw new Error(`${picture.name}: the crop holds no line`)
  }
  let clip = { x: 0, y: 0, width: cssWidth, height: cssHeight }
  if (picture.crop) {
    const m = picture.crop.margin
    const left = Math.max(0, Math.floor(Math.min(...chosen.map((l) => l.box[0])) - m))
    const top = Math.max(0, Math.floor(Math.min(...chosen.map((l) => l.box[1])) - m))
    const right = Math.min(cssWidth, Math.ceil(Math.max(...chosen.map((l) => l.box[2])) + m))
    const bottom = Math.min(cssHeight, Math.ceil(Math.max(...chosen.map((l) => l.box[3])) + m))
    // A margin that reaches into a neighbouring line stops short of it, as a user
    // selecting around a paragraph would, so no line of the picture is cut.
    const edges = { left, top, right, bottom }
    const core = {
      left: Math.min(...chosen.map((l) => l.box[0])), top: Math.min(...chosen.map((l) => l.box[1])),
      right: Math.max(...chosen.map((l) => l.box[2])), bottom: Math.max(...chosen.map((l) => l.box[3])),
    }
    const inside = (l) => l.box[0] >= edges.left - 0.5 && l.box[1] >= edges.top - 0.5 && l.box[2] <= edges.right + 0.5 && l.box[3] <= edges.bottom + 0.5
    const touches = (l) => l.box[0] < edges.right && l.box[2] > edges.left && l.box[1] < edges.bottom && l.box[3] > edges.top
    for (const l of lines) {
      if (inside(l) || !touches(l)) continue
      if (l.box[3] <= core.top) edges.top = Math.max(edges.top, Math.ceil(l.box[3]) + 1)
      else if (l.box[1] >= core.bottom) edges.bottom = Math.min(edges.bottom, Math.floor(l.box[1]) - 1)
      else if (l.box[2] <= core.left) edges.left = Math.max(edges.left, Math.ceil(l.box[2]) + 1)
      else if (l.box[0] >= core.right) edges.right = Math.min(edges.right, Math.floor(l.box[0]) - 1)
    }
    clip = { x: edges.left, y: edges.top, width: edges.right - edges.left, height: edges.bottom - edges.top }
    // Every line lying wholly inside the crop is part of the truth; one still cut is a
    // mistake in the set.
    chosen = lines.filter(inside)
    const cut = lines.filter((l) => !inside(l) && touches(l))
    if (cut.length) throw new Error(`${picture.name}: the crop cuts through "${cut[0].text}"`)
  }
  const shot = await tab.call('Page.captureScreenshot', { format: 'png', clip: { ...clip, scale: 1 }, captureBeyondViewport: false })
  const prepared = await evaluate(tab, PREPARE(shot.data))
  const pixelWidth = Math.round(clip.width * picture.scale)
  const factor = (prepared.width / pixelWidth) * picture.scale
  const truth = chosen.map((line) => ({
    text: line.text,
    box: [
      Math.round((line.box[0] - clip.x) * factor), Math.round((line.box[1] - clip.y) * factor),
      Math.round((line.box[2] - line.box[0]) * factor), Math.round((line.box[3] - line.box[1]) * factor),
    ],
  }))
  await browser.send('Target.closeTarget', { targetId: (await tab.call('Target.getTargetInfo')).targetInfo.targetId })
  return { prepared, truth }
}

async function main() {
  const out = process.argv[2]
  if (!out) {
    console.error('usage: node make_set.mjs OUT_DIR')
    process.exit(2)
  }
  mkdirSync(out, { recursive: true })
  const browser = new Browser()
  const manifest = []
  try {
    for (const picture of PICTURES) {
      const { prepared, truth } = await render(browser, picture)
      const file = `${picture.name}.jpg`
      writeFileSync(join(out, file), Buffer.from(prepared.url.slice(prepared.url.indexOf(',') + 1), 'base64'))
      manifest.push({
        name: picture.name, file, category: picture.category, locale: picture.locale, scale: picture.scale,
        size: [prepared.width, prepared.height], lines: truth,
      })
    }
  } finally {
    browser.close()
  }
  writeFileSync(join(out, 'manifest.json'), JSON.stringify(manifest, null, 1))
  console.log(`${manifest.length} pictures written to ${out}`)
}

await main()
