// Capture on a compositor that offers the wlroots screen copy (sway): each output is
// copied directly, so the capture works with no portal on the bus at all, and the
// picture from the scale-2 output holds that output's own physical pixels.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { deflateSync } from 'node:zlib'
import { App, mergedEnv, runDirect, waitFor, recordEvents, sleep } from './harness.mjs'
import { WaylandSession, waylandStackInstalled, overlays, firstScreenshot, capturing } from './wayland.mjs'

const skip = waylandStackInstalled() ? false : 'the Wayland test stack is not installed (./x setup)'

// A PNG of RGB pixels, written by hand: `pixel(x, y)` gives [r, g, b].
function png(width, height, pixel) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (bytes) => {
    let c = 0xffffffff
    for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8)
    head.writeUInt32BE(data.length, 0)
    head.write(type, 4, 'latin1')
    const tail = Buffer.alloc(4)
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0)
    return Buffer.concat([head, data, tail])
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header[8] = 8
  header[9] = 2
  const rows = Buffer.alloc((width * 3 + 1) * height)
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) rows.set(pixel(x, y), y * (width * 3 + 1) + 1 + x * 3)
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

/** The pixels of a data URL as [width, height, RGBA bytes as an array], decoded by the quick page. */
const pixelsOf = (app, dataUrl) =>
  app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1]; const image = new Image();
      image.onload = () => { const c = document.createElement('canvas'); c.width = image.naturalWidth; c.height = image.naturalHeight;
        const g = c.getContext('2d'); g.drawImage(image, 0, 0);
        done([c.width, c.height, Array.from(g.getImageData(0, 0, c.width, c.height).data)]) };
      image.onerror = () => done(null); image.src = arguments[0]`,
    args: [dataUrl],
  })

describe('capture through the compositor\'s screen copy', { skip }, () => {
  let desktop
  let app
  const second = (flag) => runDirect([flag], { ...app.home.env, ...desktop.appEnv() })
  before(async () => {
    // No portal on the bus at all: a picture can only come from the screen copy.
    desktop = await WaylandSession.start({ portals: 'none' })
    // A pattern of 7 x 5 tiles in three colours on the scale-2 output, so a picture that
    // is shifted, resampled, mirrored or has red and blue swapped does not match.
    const pattern = join(desktop.runtime, 'pattern.png')
    writeFileSync(pattern, png(7, 5, (x, y) => [[220, 30, 40], [20, 200, 60], [30, 40, 230]][(x + 2 * y) % 3]))
    desktop.swaymsg(['output', 'HEADLESS-2', 'bg', pattern, 'tile'])
    app = await App.start({ env: desktop.appEnv() })
    await recordEvents(app, 'quick')
  })
  after(async () => {
    await app?.stop()
    await desktop?.stop()
  })

  test('without any portal the capture works, and the scale-2 output gives its own physical pixels', async () => {
    // The output as grim reads it, before any window of ours is on it.
    const reference = join(desktop.runtime, 'reference.png')
    await waitFor(
      () => {
        execFileSync('grim', ['-o', 'HEADLESS-2', reference], { env: mergedEnv(desktop.baseEnv()) })
        return readFileSync(reference).length > 2000
      },
      { timeout: 20000, what: 'the pattern on the scale-2 output' },
    )
    const expected = await pixelsOf(app, `data:image/png;base64,${readFileSync(reference).toString('base64')}`)
    assert.deepEqual(expected.slice(0, 2), [2560, 1440], 'grim reads the output in physical pixels')

    assert.equal((await second('--capture')).code, 0)
    await waitFor(() => (overlays(desktop).length === 2 ? true : null), { timeout: 60000, what: 'an overlay on both outputs' })
    await sleep(500)
    // Logical 2000,100 is physical 160,200 on the output at x 1920 with scale 2.
    await desktop.drag(2000, 100, 2100, 150)
    const [width, height, data] = await pixelsOf(app, await firstScreenshot(app))
    assert.deepEqual([width, height], [201, 101])
    let wrong = 0
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++) {
        const at = (y * width + x) * 4
        const from = ((200 + y) * 2560 + 160 + x) * 4
        if ([0, 1, 2].some((c) => data[at + c] !== expected[2][from + c])) wrong++
      }
    assert.equal(wrong, 0, 'every pixel of the selection matches the output at the same physical place')
    await waitFor(async () => (await capturing(app)) === 'false', { what: 'the capture guard released' })
  })
})
