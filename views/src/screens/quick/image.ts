// Decoding a data URL into something the decoders and the classifier can read.
import type { Pixels } from './codes/decode'

/** Loads the picture of a data URL; fails when it cannot be decoded. */
export function loadImage(dataUrl: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image()
    image.onload = () => resolve(image)
    image.onerror = () => reject(new Error('Failed to load the image.'))
    image.src = dataUrl
  })
}

/** The picture's RGBA pixels at its natural size. */
export function imagePixels(image: HTMLImageElement): Pixels {
  const width = image.naturalWidth
  const height = image.naturalHeight
  if (!width || !height) throw new Error('Failed to load the image.')
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const context = canvas.getContext('2d', { willReadFrequently: true })
  if (!context) throw new Error('Failed to load the image.')
  context.drawImage(image, 0, 0)
  const { data } = context.getImageData(0, 0, width, height)
  canvas.width = 0
  canvas.height = 0
  return { width, height, data }
}
