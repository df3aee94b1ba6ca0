// Prepares pictures off the page's thread: decoding a screenshot, drawing it and
// encoding the JPEG take long enough to stall the window if done on the page.
import { bytesToBase64 } from '@/transport/codec'
import { decodeBitmap, offscreenContext } from '@/workers/pictures'
import { serve } from '@/workers/protocol'
import { dataUrlBytes, drawTurned, JPEG_QUALITY, LOAD_FAILED, prepareWith, targetSize, turnedSize, type Encoder } from './prepare'

/** The worker's encoder: the engine decodes into a bitmap, an off-screen canvas draws and encodes. */
const bitmapEncoder: Encoder = async ({ mediaType, dataUrl, bytes, turn }) => {
  const bitmap = await decodeBitmap(bytes ?? dataUrlBytes(dataUrl), mediaType)
  if (!bitmap) throw new Error(LOAD_FAILED)
  const size = targetSize(bitmap.width, bitmap.height)
  const drawn = turnedSize(size, turn)
  const context = offscreenContext(drawn.width, drawn.height)
  drawTurned(context, bitmap, size, turn)
  bitmap.close()
  const jpeg = await context.canvas.convertToBlob({ type: 'image/jpeg', quality: JPEG_QUALITY })
  if (jpeg.type !== 'image/jpeg') throw new Error(LOAD_FAILED)
  return `data:image/jpeg;base64,${bytesToBase64(new Uint8Array(await jpeg.arrayBuffer()))}`
}

export interface PrepareRequest {
  id: number
  dataUrl: string
}

serve<PrepareRequest, null>(
  async () => null,
  async ({ dataUrl }) => ({ value: await prepareWith(dataUrl, bitmapEncoder) }),
)
