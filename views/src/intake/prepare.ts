// Preparation of every picture before it is shown or sent: turned upright by its EXIF
// orientation, scaled so that the shorter side is 1080 pixels when both sides reach
// 1080 (no side above 9900), drawn on white and encoded as JPEG at quality 0.6. A source
// JPEG whose re-encoding would be longer is kept, with its orientation tag set to 1,
// unless it has to be turned.
//
// Pictures are decoded by an image element only: an SVG picture is drawn as an image,
// so its scripts never run.
import { base64ToBytes, bytesToBase64 } from '@/transport/codec'
import { mediaTypeOf } from './kinds'

export const NOT_AN_IMAGE = 'The first argument must be an image File or Blob object.'
export const LOAD_FAILED = 'Failed to load the image.'

export const TARGET_SIDE = 1080
export const MAX_SIDE = 9900
export const JPEG_QUALITY = 0.6

export interface Size {
  width: number
  height: number
}

/** How a picture is turned for an EXIF orientation: clockwise degrees, then mirrors. */
export interface Turn {
  rotate: 0 | 90 | 180 | -90
  scaleX: 1 | -1
  scaleY: 1 | -1
}

const TURNS: Readonly<Record<number, Turn>> = {
  2: { rotate: 0, scaleX: -1, scaleY: 1 },
  3: { rotate: 180, scaleX: 1, scaleY: 1 },
  4: { rotate: 0, scaleX: 1, scaleY: -1 },
  5: { rotate: 90, scaleX: 1, scaleY: -1 },
  6: { rotate: 90, scaleX: 1, scaleY: 1 },
  7: { rotate: 90, scaleX: -1, scaleY: 1 },
  8: { rotate: -90, scaleX: 1, scaleY: 1 },
}
const UPRIGHT: Turn = { rotate: 0, scaleX: 1, scaleY: 1 }

export const turnOf = (orientation: number): Turn => TURNS[orientation] ?? UPRIGHT

const APP1 = 0xe1
const ORIENTATION_TAG = 274

/**
 * Reads the EXIF orientation of JPEG bytes and sets the tag to 1 in place, so that a
 * decoder that honours the tag does not turn the picture a second time. A picture
 * without the tag, or with a malformed header, reads as 1 and is left as it is.
 */
export function takeOrientation(bytes: Uint8Array): number {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  try {
    if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return 1
    let app1 = -1
    for (let offset = 2; offset + 1 < bytes.length; offset++) {
      if (bytes[offset] === 0xff && bytes[offset + 1] === APP1) {
        app1 = offset
        break
      }
    }
    if (app1 < 0) return 1
    const exif = String.fromCharCode(...bytes.subarray(app1 + 4, app1 + 8))
    if (exif !== 'Exif') return 1
    const tiff = app1 + 10
    const order = view.getUint16(tiff)
    if (order !== 0x4949 && order !== 0x4d4d) return 1
    const little = order === 0x4949
    if (view.getUint16(tiff + 2, little) !== 42) return 1
    const firstDirectory = view.getUint32(tiff + 4, little)
    if (firstDirectory < 8) return 1
    const directory = tiff + firstDirectory
    const entries = view.getUint16(directory, little)
    for (let i = 0; i < entries; i++) {
      const entry = directory + 2 + i * 12
      if (view.getUint16(entry, little) === ORIENTATION_TAG) {
        const orientation = view.getUint16(entry + 8, little)
        view.setUint16(entry + 8, 1, little)
        return orientation
      }
    }
    return 1
  } catch {
    // A header that points past the end of the bytes.
    return 1
  }
}

// Floating-point noise such as 396.00000000000006 or 9899.999999999998.
const NOISE = /\.\d*(?:0{12}|9{12})/

/** Rounds away floating-point noise (to 11 decimals), then down to whole pixels. */
export function wholePixels(value: number): number {
  const cleaned = NOISE.test(String(value)) ? Math.round(value * 1e11) / 1e11 : value
  return Math.floor(cleaned)
}

/**
 * The drawn size of a picture of natural size `width` × `height` (before turning):
 * kept when a side is below 1080; otherwise the shorter side becomes 1080, and then
 * both sides are fitted within 9900.
 */
export function targetSize(width: number, height: number): Size {
  if (width < TARGET_SIDE || height < TARGET_SIDE) return { width, height }
  const ratio = Math.max(TARGET_SIDE / width, TARGET_SIDE / height)
  let scaledWidth = width * ratio
  let scaledHeight = height * ratio
  if (scaledWidth > MAX_SIDE || scaledHeight > MAX_SIDE) {
    const fit = Math.min(MAX_SIDE / scaledWidth, MAX_SIDE / scaledHeight)
    scaledWidth *= fit
    scaledHeight *= fit
  }
  return { width: wholePixels(scaledWidth), height: wholePixels(scaledHeight) }
}

/** The bytes of a data URL, Base64 or percent-encoded. */
export function dataUrlBytes(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(',')
  const header = dataUrl.slice(0, comma)
  const payload = dataUrl.slice(comma + 1)
  if (/;base64$/i.test(header)) return base64ToBytes(payload)
  return new TextEncoder().encode(decodeURIComponent(payload))
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image()
    image.onload = () => resolve(image)
    image.onerror = () => reject(new Error(LOAD_FAILED))
    image.onabort = () => reject(new Error(LOAD_FAILED))
    image.src = url
  })
}

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D

/** The canvas size for a picture drawn at `size` and turned by `turn`. */
export function turnedSize(size: Size, turn: Turn): Size {
  return Math.abs(turn.rotate) === 90 ? { width: size.height, height: size.width } : size
}

/** Fills the canvas of `context` with white and draws the picture on it turned and scaled, centred. */
export function drawTurned(context: Context2D, picture: CanvasImageSource, size: Size, turn: Turn): void {
  const { width, height } = context.canvas
  context.fillStyle = '#fff'
  context.fillRect(0, 0, width, height)
  context.translate(width / 2, height / 2)
  context.rotate((turn.rotate * Math.PI) / 180)
  context.scale(turn.scaleX, turn.scaleY)
  context.drawImage(picture, -size.width / 2, -size.height / 2, size.width, size.height)
}

/** Draws the picture turned and scaled, centred on white, and encodes it as JPEG. */
function drawJpeg(image: HTMLImageElement, size: Size, turn: Turn): string {
  const canvas = document.createElement('canvas')
  const drawn = turnedSize(size, turn)
  canvas.width = drawn.width
  canvas.height = drawn.height
  // A canvas in plain memory: its pixels are read back once, for the JPEG, and reading
  // back a canvas the engine keeps on the graphics card costs several times the drawing.
  const context = canvas.getContext('2d', { willReadFrequently: true })
  if (!context) throw new Error(LOAD_FAILED)
  drawTurned(context, image, size, turn)
  const encoded = canvas.toDataURL('image/jpeg', JPEG_QUALITY)
  // Release the bitmap now rather than at the next collection: pictures can be large.
  canvas.width = 0
  canvas.height = 0
  if (!encoded.startsWith('data:image/jpeg')) throw new Error(LOAD_FAILED)
  return encoded
}

/** What an encoder gets: the picture to decode (its orientation tag already reset) and how to turn it. */
export interface EncodeJob {
  mediaType: string
  /** The data URL to decode. */
  dataUrl: string
  /** Its bytes, when they were read already (JPEG only). */
  bytes: Uint8Array | null
  turn: Turn
}

/** Decodes a picture, draws it at its target size on white and encodes it as a JPEG data URL. */
export type Encoder = (job: EncodeJob) => Promise<string>

/** The page's encoder: an image element decodes, a canvas draws and encodes. */
export const elementEncoder: Encoder = async ({ dataUrl, turn }) => {
  const image = await loadImage(dataUrl)
  const natural = { width: image.naturalWidth, height: image.naturalHeight }
  if (natural.width <= 0 || natural.height <= 0) throw new Error(LOAD_FAILED)
  return drawJpeg(image, targetSize(natural.width, natural.height), turn)
}

/**
 * The preparation with a given encoder: the type check, the orientation, the encoder,
 * then the rule that keeps a source JPEG's own bytes when re-encoding would be longer.
 */
export async function prepareWith(dataUrl: string, encode: Encoder): Promise<string> {
  const mediaType = typeof dataUrl === 'string' && dataUrl.startsWith('data:') ? mediaTypeOf(dataUrl) : ''
  if (!/^image\/.+$/.test(mediaType)) throw new Error(NOT_AN_IMAGE)
  const isJpeg = mediaType === 'image/jpeg'
  let orientation = 1
  let turnedBase64 = ''
  let bytes: Uint8Array | null = null
  if (isJpeg) {
    try {
      bytes = dataUrlBytes(dataUrl)
    } catch {
      throw new Error(LOAD_FAILED)
    }
    orientation = takeOrientation(bytes)
    if (orientation !== 1) turnedBase64 = bytesToBase64(bytes)
  }
  const turn = turnOf(orientation)

  // Bytes whose orientation tag was reset decode from a data URL of their own.
  const source = turnedBase64 ? `data:${mediaType};base64,${turnedBase64}` : dataUrl
  let encoded: string
  try {
    encoded = await encode({ mediaType, dataUrl: source, bytes, turn })
  } catch (error) {
    throw error instanceof Error && error.message === LOAD_FAILED ? error : new Error(LOAD_FAILED)
  }

  // The source's own bytes are kept only when they need no turn: kept bytes carry
  // orientation 1, so a sideways source would otherwise be shown and sent sideways.
  if (isJpeg && encoded.length > dataUrl.length && turn === UPRIGHT) {
    if (orientation === 1) return dataUrl
    return `${dataUrl.slice(0, dataUrl.indexOf(',') + 1)}${turnedBase64}`
  }
  return encoded
}

/** Prepares a read picture on the page's thread; rejects with the texts above when it is not a picture. */
export function preparePictureHere(dataUrl: string): Promise<string> {
  return prepareWith(dataUrl, elementEncoder)
}
