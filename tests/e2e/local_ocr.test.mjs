// `local_ocr` in the real app: pictures of text drawn at test time in a window's
// canvas, recognised on the device with Tesseract.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { App } from './harness.mjs'

/** Draws `lines` black on white, one per row; answers the data URL and each line's ink box. */
const DRAW = `
  const [lines, font] = arguments
  const canvas = document.createElement('canvas')
  canvas.width = 960
  canvas.height = 80 + lines.length * 110
  const g = canvas.getContext('2d')
  g.fillStyle = '#fff'
  g.fillRect(0, 0, canvas.width, canvas.height)
  g.fillStyle = '#111'
  g.font = font
  g.textBaseline = 'alphabetic'
  const boxes = lines.map((text, i) => {
    const x = 50 + i * 30, y = 100 + i * 110
    g.fillText(text, x, y)
    const m = g.measureText(text)
    return [x - m.actualBoundingBoxLeft, y - m.actualBoundingBoxAscent,
            m.actualBoundingBoxLeft + m.actualBoundingBoxRight, m.actualBoundingBoxAscent + m.actualBoundingBoxDescent]
  })
  return { url: canvas.toDataURL('image/png'), boxes, size: [canvas.width, canvas.height] }`

/** How much of the ink box the recognised box covers, and whether its centre lies on the ink. */
function fit([[x, y], [w, h]], [ix, iy, iw, ih]) {
  const overlapW = Math.max(0, Math.min(x + w, ix + iw) - Math.max(x, ix))
  const overlapH = Math.max(0, Math.min(y + h, iy + ih) - Math.max(y, iy))
  const cx = x + w / 2, cy = y + h / 2
  return {
    covered: (overlapW * overlapH) / (iw * ih),
    centred: cx >= ix && cx <= ix + iw && cy >= iy && cy <= iy + ih,
    notTooBig: w * h <= 2.5 * iw * ih,
  }
}

describe('local_ocr', () => {
  let app
  before(async () => {
    app = await App.start({ args: ['--hidden'] })
  })
  after(() => app?.stop())

  async function recognise(lines, lang, font = '46px sans-serif') {
    const drawn = await app.exec('quick', DRAW, [lines, font])
    const reply = await app.invoke('quick', 'local_ocr', { lang, dataurl: drawn.url })
    assert.equal(typeof reply.ok, 'string', JSON.stringify(reply))
    return { drawn, result: JSON.parse(reply.ok) }
  }

  const cases = [
    ['English', ['Quick brown foxes jump', 'over lazy sleeping dogs'], 'en-US', (t) => t],
    ['Chinese', ['本地文字识别', '今天天气很好'], 'zh-Hans,en-US', (t) => t.replace(/\s+/g, '')],
  ]
  for (const [name, lines, lang, normal] of cases) {
    test(`${name}: the lines in reading order, with boxes lying on the text`, async () => {
      const { drawn, result } = await recognise(lines, lang)
      assert.deepEqual(Object.keys(result).sort(), ['lines', 'size'])
      assert.deepEqual(result.size, drawn.size)
      assert.deepEqual(result.lines.map((line) => normal(line.text)), lines)
      result.lines.forEach((line, i) => {
        assert.deepEqual(Object.keys(line).sort(), ['boundingBox', 'text'])
        const f = fit(line.boundingBox, drawn.boxes[i])
        assert.ok(f.covered > 0.8 && f.centred && f.notTooBig, `${line.text}: ${JSON.stringify(line.boundingBox)} vs ${drawn.boxes[i]}`)
      })
    })
  }

  test('a second call with the same languages reuses the engine and gives the same answer', async () => {
    const first = await recognise(['Same answer twice'], 'en-US')
    const again = await app.invoke('quick', 'local_ocr', { lang: 'en-US', dataurl: first.drawn.url })
    assert.equal(again.ok, JSON.stringify(first.result))
  })

  test('bad input gets a clear error and the app keeps answering', async () => {
    // A PNG header that claims 30000 x 30000 pixels.
    const huge = await app.exec('quick', `
      const b = new Uint8Array([0x89,0x50,0x4e,0x47,0x0d,0x0a,0x1a,0x0a,0,0,0,13,0x49,0x48,0x44,0x52,
        0,0,0x75,0x30,0,0,0x75,0x30,8,2,0,0,0,0,0,0,0, ...new Array(16).fill(0)])
      return 'data:image/png;base64,' + btoa(String.fromCharCode(...b))`)
    const cases = [
      [{ lang: 'en-US', dataurl: 'data:image/png;base64,' }, /empty/],
      [{ lang: 'en-US', dataurl: huge }, /too large/],
      [{ lang: 'en-US', dataurl: 'data:text/plain;base64,aGVsbG8=' }, /picture/],
      [{ lang: 'ko-KR,sw-KE', dataurl: 'data:image/png;base64,aGVsbG8=' }, /no supported recognition language/],
      [{ lang: 'en-US' }, /^command local_ocr missing required key dataurl$/],
    ]
    for (const [args, reason] of cases) {
      const reply = await app.invoke('quick', 'local_ocr', args)
      assert.match(reply.err ?? '', reason, JSON.stringify(reply))
    }
    assert.deepEqual(await app.invoke('main', 'g_read', { key: 'capturing' }), { ok: 'false' })
  })
})
