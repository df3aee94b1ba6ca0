// Pictures inside a worker: a data URL's bytes become a bitmap and its pixels, with
// nothing of it done on the page's thread.
import { base64ToBytes } from '@/transport/codec'

/** The media type and bytes of a Base64 data URL; null for any other text. */
export function dataUrlParts(dataUrl: string): { mediaType: string; bytes: Uint8Array } | null {
  const comma = dataUrl.indexOf(',')
  const header = comma > 0 ? dataUrl.slice(0, comma) : ''
  const match = /^data:([^;,]*)(?:;[^,]*)?;base64$/i.exec(header)
  if (!match) return null
  try {
    return { mediaType: match[1].toLowerCase(), bytes: base64ToBytes(dataUrl.slice(comma + 1)) }
  } catch {
    return null
  }
}

/** Decodes picture bytes into a bitmap; null when they hold no picture this engine decodes. */
export async function decodeBitmap(bytes: Uint8Array, mediaType: string, options?: ImageBitmapOptions): Promise<ImageBitmap | null> {
  try {
    const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: mediaType }), options)
    if (bitmap.width > 0 && bitmap.height > 0) return bitmap
    bitmap.close()
    return null
  } catch {
    return null
  }
}

/** A 2-D context on a canvas of its own, in plain memory since its pixels are read back. */
export function offscreenContext(width: number, height: number): OffscreenCanvasRenderingContext2D {
  const context = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true })
  if (!context) throw new Error('The picture could not be drawn.')
  return context
}

/** The bitmap's RGBA pixels at its own size. */
export function bitmapPixels(bitmap: ImageBitmap): ImageData {
  const context = offscreenContext(bitmap.width, bitmap.height)
  context.drawImage(bitmap, 0, 0)
  return context.getImageData(0, 0, bitmap.width, bitmap.height)
}
