// PDF input: the protected-file test, and the import that renders every page to a JPEG
// picture and hands it to the list one page after the other. pdf.js and its worker
// come from the embedded bundle on first use; nothing is fetched from the network.
import { pdfPageName } from '@/components/imageList'
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url'
import { BUNDLED_DATA, BundledDataFactory } from './pdfAssets'

/** The Base64 part of a data URL decoded to bytes read as 8-bit characters. */
function latin1Of(dataUrl: string): string {
  const comma = dataUrl.indexOf(',')
  try {
    return atob(comma < 0 ? dataUrl : dataUrl.slice(comma + 1))
  } catch {
    return ''
  }
}

/**
 * True when the file's trailer dictionary (the text between the last "<<" and the last
 * ">>") names an encryption dictionary.
 */
export function isProtectedPdf(dataUrl: string): boolean {
  const text = latin1Of(dataUrl)
  const open = text.lastIndexOf('<<')
  const close = text.lastIndexOf('>>')
  if (open < 0 || close <= open) return false
  return text.slice(open + 2, close).includes('/Encrypt')
}

/** The renderer's word that a password is needed or was wrong. */
export function isPasswordFailure(error: unknown): boolean {
  return !!error && typeof error === 'object' && (error as { name?: unknown }).name === 'PasswordException'
}

export interface PdfPage {
  name: string
  size: number
  dataUrl: string
}

export interface PdfImportOptions {
  password?: string
  /** Device pixels per CSS pixel; 1 when the platform gives none. */
  pixelRatio?: number
  /** Adds one page picture to the list; the next page waits for it. */
  addPage: (page: PdfPage) => Promise<unknown>
}

// WebKit's ReadableStream cannot be walked with `for await` yet; pdf.js does so.
function polyfillStreamIteration(): void {
  const proto = ReadableStream.prototype as unknown as Record<symbol, unknown>
  if (proto[Symbol.asyncIterator]) return
  proto[Symbol.asyncIterator] = async function* (this: ReadableStream) {
    const reader = this.getReader()
    try {
      for (;;) {
        const { done, value } = await reader.read()
        if (done) return
        yield value
      }
    } finally {
      reader.releaseLock()
    }
  }
}

type PdfJs = typeof import('pdfjs-dist')
let library: Promise<PdfJs> | undefined

function pdfjs(): Promise<PdfJs> {
  library ??= import('pdfjs-dist').then((lib) => {
    polyfillStreamIteration()
    lib.GlobalWorkerOptions.workerSrc = workerUrl
    return lib
  })
  return library
}

function bytesOf(dataUrl: string): Uint8Array {
  const text = latin1Of(dataUrl)
  const bytes = new Uint8Array(text.length)
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i)
  return bytes
}

/**
 * Renders every page of a PDF at the display's pixel ratio (one pixel per point at
 * ratio 1) to a JPEG and passes it on, in page order. Rejects with the renderer's
 * failure (a wrong or missing password, a damaged file); pages passed on before the
 * failure stay where they went. Resolves with the number of pages.
 */
export async function importPdfPages(name: string, dataUrl: string, options: PdfImportOptions): Promise<number> {
  const lib = await pdfjs()
  const ratio = options.pixelRatio && options.pixelRatio > 0 ? options.pixelRatio : 1
  const task = lib.getDocument({
    data: bytesOf(dataUrl),
    password: options.password ?? '',
    isEvalSupported: false,
    enableXfa: false,
    stopAtErrors: false,
    ...BUNDLED_DATA,
    BinaryDataFactory: BundledDataFactory,
  } as Parameters<PdfJs['getDocument']>[0])
  const document = await task.promise
  try {
    for (let number = 1; number <= document.numPages; number++) {
      const page = await document.getPage(number)
      const viewport = page.getViewport({ scale: ratio })
      const canvas = window.document.createElement('canvas')
      canvas.width = Math.max(1, Math.floor(viewport.width))
      canvas.height = Math.max(1, Math.floor(viewport.height))
      const context = canvas.getContext('2d')
      if (!context) throw new Error('canvas unavailable')
      context.fillStyle = '#ffffff'
      context.fillRect(0, 0, canvas.width, canvas.height)
      await page.render({ canvas, canvasContext: context, viewport }).promise
      const picture = canvas.toDataURL('image/jpeg', 1)
      page.cleanup()
      canvas.width = 0
      canvas.height = 0
      await options.addPage({ name: pdfPageName(name, number), size: picture.length, dataUrl: picture })
    }
    return document.numPages
  } finally {
    void task.destroy()
  }
}
