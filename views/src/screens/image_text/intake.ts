// How the image text screen takes pictures: the select dialog, a drop on the board and
// a paste anywhere in the window. Each offer is checked against the picture limit as a
// whole first; then every picture is read, PDFs go to the PDF import and the rest are
// prepared, keyed and listed. Read, download and preparation failures are only logged.
import { firstImageSource, isPdfDataUrl, isWebAddress, type ReadPicture } from '@/intake'

/** Media types a drop or paste reads as files; anything else is skipped silently. */
export const DROP_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/bmp', 'image/svg+xml', 'application/pdf']

/** The extensions of the select dialog's one filter. */
export const SELECT_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'svg', 'pdf']

export const isPdfPath = (path: string): boolean => /\.pdf$/i.test(path)

/** What a paste offers: an address to download, a file to read, or nothing. */
export type PasteOffer = { kind: 'address'; address: string } | { kind: 'file'; file: File } | null

export interface PasteItem {
  kind: string
  type: string
  getAsFile(): File | null
  getAsString(callback: (text: string) => void): void
}

function itemText(item: PasteItem): Promise<string> {
  return new Promise((resolve) => item.getAsString((text) => resolve(text ?? '')))
}

/** Reads the first clipboard item only, as the paste of the screen uses it. */
export async function pasteOffer(items: readonly PasteItem[]): Promise<PasteOffer> {
  const item = items[0]
  if (!item) return null
  if (item.kind === 'file') {
    if (item.type === 'application/pdf' || item.type.startsWith('image/')) {
      const file = item.getAsFile()
      return file ? { kind: 'file', file } : null
    }
    return null
  }
  if (item.type === 'text/plain') {
    const text = await itemText(item)
    return isWebAddress(text) ? { kind: 'address', address: text } : null
  }
  if (item.type === 'text/html') {
    const address = firstImageSource(await itemText(item))
    return address ? { kind: 'address', address } : null
  }
  return null
}

export interface IntakeDeps {
  /** True when the list can take `offered` more pictures. */
  accepts(offered: number): boolean
  /** Tells the user the offer passes the limit. */
  refuse(): void
  readFile(file: File): Promise<ReadPicture>
  readPath(path: string): Promise<ReadPicture>
  readAddress(address: string): Promise<ReadPicture>
  /** Imports a PDF (it empties the list first). */
  importPdf(picture: ReadPicture): Promise<void>
  /** Prepares, keys and lists one picture. */
  addImage(picture: ReadPicture): Promise<void>
  /** Shows the PDF spinner while `work` runs. */
  withSpinner<T>(work: () => Promise<T>): Promise<T>
  log(message: string, ...extras: unknown[]): void
}

export function createIntake(deps: IntakeDeps) {
  /** The adding step for one read picture. */
  async function add(picture: ReadPicture): Promise<void> {
    if (isPdfDataUrl(picture.dataUrl)) return deps.importPdf(picture)
    return deps.addImage(picture)
  }

  async function readAndAdd(read: () => Promise<ReadPicture>, what: string): Promise<void> {
    let picture: ReadPicture
    try {
      picture = await read()
    } catch (error) {
      deps.log('read picture err', what, String(error))
      return
    }
    await add(picture)
  }

  /** Paths chosen in the open dialog. */
  async function offerPaths(paths: readonly string[]): Promise<void> {
    if (paths.length === 0) return
    if (!deps.accepts(paths.length)) return deps.refuse()
    await Promise.all(
      paths.map((path) => {
        const work = () => readAndAdd(() => deps.readPath(path), path)
        return isPdfPath(path) ? deps.withSpinner(work) : work()
      }),
    )
  }

  /** Files dropped on the board: all of them count against the limit, unknown types are skipped. */
  async function offerFiles(files: readonly File[]): Promise<void> {
    if (files.length === 0) return
    if (!deps.accepts(files.length)) return deps.refuse()
    await Promise.all(
      files.filter((file) => DROP_TYPES.includes(file.type)).map((file) => readAndAdd(() => deps.readFile(file), file.name)),
    )
  }

  async function offerPaste(offer: PasteOffer): Promise<void> {
    if (!offer) return
    if (!deps.accepts(1)) return deps.refuse()
    if (offer.kind === 'file') return readAndAdd(() => deps.readFile(offer.file), offer.file.name)
    return readAndAdd(() => deps.readAddress(offer.address), offer.address)
  }

  return { add, offerPaths, offerFiles, offerPaste }
}
