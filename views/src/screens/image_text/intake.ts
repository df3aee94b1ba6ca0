// How the image text screen takes pictures: the select dialog, a drop on the board and
// a paste anywhere in the window. Each offer is checked against the picture limit as a
// whole first; then every picture is read, PDFs go to the PDF import and the rest are
// prepared, keyed and listed. Files of a drop or of the dialog that cannot be taken (of
// a type the screen does not read, unreadable, or no decodable picture) are named to
// the user in one notice per offer; a failed paste or download is only logged.
import type { SkippedFile, SkipReason } from '@/components/pictureIntake'
import { baseNameOfPath, firstImageSource, isPdfDataUrl, isWebAddress, type ReadPicture } from '@/intake'

/** Media types of the pictures every screen reads; WebP too, which the web view decodes. */
export const PICTURE_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/bmp', 'image/svg+xml', 'image/webp']

/** Media types a drop on this screen reads as files: the pictures and PDFs. */
export const DROP_TYPES = [...PICTURE_TYPES, 'application/pdf']

/** The picture extensions of the select dialogs. */
export const PICTURE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'svg', 'webp']

/** The extensions of the select dialog's one filter. */
export const SELECT_EXTENSIONS = [...PICTURE_EXTENSIONS, 'pdf']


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
  /** Prepares, keys and lists one picture; false when it holds no picture that can be prepared. */
  addImage(picture: ReadPicture): Promise<boolean | void>
  /** Shows the PDF spinner while `work` runs. */
  withSpinner<T>(work: () => Promise<T>): Promise<T>
  log(message: string, ...extras: unknown[]): void
  /** Media types a drop reads as files; the others are skipped. The screen's DROP_TYPES unless given. */
  dropTypes?: readonly string[]
  /** Tells the user, once per offer, which files were not taken and why. */
  skipped?(files: SkippedFile[]): void
}

export function createIntake(deps: IntakeDeps) {
  const dropTypes = deps.dropTypes ?? DROP_TYPES

  /** The adding step for one read picture; false when it held no picture to list. A PDF import reports its own failures. */
  async function add(picture: ReadPicture): Promise<boolean> {
    if (isPdfDataUrl(picture.dataUrl)) {
      await deps.importPdf(picture)
      return true
    }
    return (await deps.addImage(picture)) !== false
  }

  /** Reads and adds one picture; the reason it was not taken, or null when it was. */
  async function readAndAdd(read: () => Promise<ReadPicture>, what: string): Promise<SkipReason | null> {
    let picture: ReadPicture
    try {
      picture = await read()
    } catch (error) {
      deps.log('read picture err', what, String(error))
      return 'unreadable'
    }
    return (await add(picture)) ? null : 'unreadable'
  }

  /** Names the files not taken, in the order they were offered, in one notice. */
  function report(names: readonly string[], reasons: readonly (SkipReason | null)[]): void {
    const skipped = names.flatMap((name, i) => (reasons[i] ? [{ name, reason: reasons[i] }] : []))
    if (skipped.length > 0) deps.skipped?.(skipped)
  }

  /** Paths chosen in the open dialog. */
  async function offerPaths(paths: readonly string[]): Promise<void> {
    if (paths.length === 0) return
    if (!deps.accepts(paths.length)) return deps.refuse()
    const reasons = await Promise.all(
      paths.map((path) => {
        const work = () => readAndAdd(() => deps.readPath(path), path)
        return isPdfPath(path) ? deps.withSpinner(work) : work()
      }),
    )
    report(
      paths.map((path) => baseNameOfPath(path)),
      reasons,
    )
  }

  /** Files dropped on the board: all of them count against the limit; the ones not taken are named. */
  async function offerFiles(files: readonly File[]): Promise<void> {
    if (files.length === 0) return
    if (!deps.accepts(files.length)) return deps.refuse()
    const reasons = await Promise.all(
      files.map((file) =>
        dropTypes.includes(file.type) ? readAndAdd(() => deps.readFile(file), file.name) : Promise.resolve<SkipReason>('unsupported'),
      ),
    )
    report(
      files.map((file) => file.name),
      reasons,
    )
  }

  async function offerPaste(offer: PasteOffer): Promise<void> {
    if (!offer) return
    if (!deps.accepts(1)) return deps.refuse()
    if (offer.kind === 'file') await readAndAdd(() => deps.readFile(offer.file), offer.file.name)
    else await readAndAdd(() => deps.readAddress(offer.address), offer.address)
  }

  return { add, offerPaths, offerFiles, offerPaste }
}
