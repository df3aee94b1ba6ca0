// What a data URL holds, by its header alone.

// The subtype is letters only, so image/svg+xml is not taken for a picture here.
const IMAGE_DATA_URL = /^data:image\/[a-z]+;base64,/i
const PDF_DATA_URL = 'data:application/pdf;base64,'

export const isImageDataUrl = (dataUrl: string): boolean => IMAGE_DATA_URL.test(dataUrl)

export const isPdfDataUrl = (dataUrl: string): boolean => dataUrl.startsWith(PDF_DATA_URL)

/** The media type of a data URL ("image/png"), or "" when the text is not one. */
export function mediaTypeOf(dataUrl: string): string {
  const match = /^data:([^;,]*)[;,]/i.exec(dataUrl)
  return match ? match[1].toLowerCase() : ''
}
