// A small PNG reader for tests that run in Node: 8-bit greyscale, grey with alpha, RGB
// and RGBA pictures without interlacing (what browsers and screenshots write), read into
// RGBA pixels as ImageData would hold them.
import { inflateSync } from 'node:zlib'

export interface RgbaPicture {
  width: number
  height: number
  data: Uint8ClampedArray
}

const CHANNELS: Record<number, number> = { 0: 1, 2: 3, 4: 2, 6: 4 }

function paeth(a: number, b: number, c: number): number {
  const p = a + b - c
  const pa = Math.abs(p - a)
  const pb = Math.abs(p - b)
  const pc = Math.abs(p - c)
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c
}

export function readPng(file: Uint8Array): RgbaPicture {
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength)
  let width = 0
  let height = 0
  let colourType = -1
  const idat: Uint8Array[] = []
  for (let at = 8; at < file.length; ) {
    const length = view.getUint32(at)
    const type = String.fromCharCode(...file.subarray(at + 4, at + 8))
    const body = file.subarray(at + 8, at + 8 + length)
    if (type === 'IHDR') {
      width = view.getUint32(at + 8)
      height = view.getUint32(at + 12)
      const depth = body[8]
      colourType = body[9]
      if (depth !== 8 || !(colourType in CHANNELS) || body[12] !== 0) throw new Error(`unsupported PNG (depth ${depth}, colour ${colourType}, interlace ${body[12]})`)
    } else if (type === 'IDAT') idat.push(body)
    at += 12 + length
  }
  const channels = CHANNELS[colourType]
  const raw = inflateSync(Buffer.concat(idat))
  const stride = width * channels
  const rows = new Uint8Array(height * stride)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? rows[y * stride + x - channels] : 0
      const up = y > 0 ? rows[(y - 1) * stride + x] : 0
      const upLeft = y > 0 && x >= channels ? rows[(y - 1) * stride + x - channels] : 0
      const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter]
      rows[y * stride + x] = (line[x] + predictor) & 0xff
    }
  }
  const data = new Uint8ClampedArray(width * height * 4)
  for (let i = 0, o = 0; i < rows.length; i += channels, o += 4) {
    const grey = channels <= 2
    data[o] = rows[i]
    data[o + 1] = grey ? rows[i] : rows[i + 1]
    data[o + 2] = grey ? rows[i] : rows[i + 2]
    data[o + 3] = channels === 2 ? rows[i + 1] : channels === 4 ? rows[i + 3] : 255
  }
  return { width, height, data }
}
