// The quick window's small rules, apart from the component so they can be read and
// tested on their own: the content classes, zoom and rotation, the divider, and what a
// paste holds.
import { tIn, type LocaleCode } from '@/i18n'
import { firstImageSource, isImageDataUrl, isWebAddress } from '@/intake'
import type { SkippedFile } from '@/components/pictureIntake'
import type { ImgClass } from './results'

export const IMG_CLASSES: readonly ImgClass[] = ['text', 'table', 'latex', 'qrcode', 'barcode']
const OFFLINE_CLASSES: ReadonlySet<ImgClass> = new Set(['text', 'qrcode', 'barcode'])

const CLASS_LABEL_KEYS: Readonly<Record<ImgClass, string>> = {
  text: 'quick.image_text',
  table: 'quick.image_table',
  latex: 'quick.image_latex',
  qrcode: 'quick.image_qrcode',
  barcode: 'quick.image_barcode',
}

/** The class selector's labels before the locale has been read. */
export const INITIAL_CLASS_LABELS: Readonly<Record<ImgClass, string>> = {
  text: '文本',
  table: '表格',
  latex: '数学公式',
  qrcode: '二维码',
  barcode: '条形码',
}

/** The classes offered, in order, with their labels in `locale`; offline only those that need no service. */
export function classOptions(locale: LocaleCode, offline: boolean): { value: ImgClass; label: string }[] {
  return IMG_CLASSES.filter((value) => !offline || OFFLINE_CLASSES.has(value)).map((value) => ({
    value,
    label: tIn(locale, CLASS_LABEL_KEYS[value]),
  }))
}

/** Offline, a class that needs the service falls back to text. */
export function offlineClass(imgClass: ImgClass, offline: boolean): ImgClass {
  return offline && !OFFLINE_CLASSES.has(imgClass) ? 'text' : imgClass
}

export type RouteName =
  | 'ocrImageText'
  | 'ocrImageTextLocal'
  | 'ocrImageTable'
  | 'ocrImageLatex'
  | 'ocrImageQrcode'
  | 'ocrImageBarcode'

/** The recognition route of a class; anything unknown is text. */
export function routeOf(imgClass: string, offline: boolean): RouteName {
  switch (imgClass) {
    case 'table':
      return 'ocrImageTable'
    case 'latex':
      return 'ocrImageLatex'
    case 'qrcode':
      return 'ocrImageQrcode'
    case 'barcode':
      return 'ocrImageBarcode'
    default:
      return offline ? 'ocrImageTextLocal' : 'ocrImageText'
  }
}

export const ZOOM_STEP = 0.1
export const ZOOM_FLOOR = 0.2

/** One zoom step in or out; zooming out stops once the scale is at the floor or below it. */
export function zoom(scale: number, direction: 'in' | 'out'): number {
  if (direction === 'out' && scale <= ZOOM_FLOOR) return scale
  // Rounded to tenths so repeated steps never drift into 0.30000000000000004.
  return Math.round((scale + (direction === 'in' ? ZOOM_STEP : -ZOOM_STEP)) * 10) / 10
}

/** The angle after a quarter turn left (-90) or right (+90): the sum's remainder by 360, with the sum's sign. */
export function rotate(degrees: number, turn: -90 | 90): number {
  const sum = degrees + turn
  // JavaScript's % keeps the dividend's sign; a zero result is plain 0, not -0.
  return sum % 360 || 0
}

/** The preview's CSS transform: turned about its centre, scaled about its centre, then moved by the pan. */
export function previewTransform(scale: number, degrees: number, x: number, y: number): string {
  return `translate(${x}px, ${y}px) scale(${scale}) rotate(${degrees}deg)`
}

/** The divider is a 20 px grip whose 4 px line overlaps the image pane by 8 px: 12 px of the width is its own. */
export const DIVIDER_OWN_WIDTH = 12

/** The image pane's width after a resize: the remembered share of what the divider leaves. */
export function imagePaneWidth(windowWidth: number, imageWidth: number, textWidth: number): number {
  const total = imageWidth + textWidth
  if (total <= 0) return imageWidth
  return (windowWidth - DIVIDER_OWN_WIDTH) * (imageWidth / total)
}

/** What a paste brings: a web address to download, a data URL to take, a file, or nothing. */
export type PasteIntake =
  | { kind: 'address'; address: string }
  | { kind: 'dataUrl'; dataUrl: string; prefix: 'paste_plain' | 'paste_html' }
  | { kind: 'file'; file: File; extension: string }
  | { kind: 'none' }

function fromText(text: string, prefix: 'paste_plain' | 'paste_html'): PasteIntake {
  if (isWebAddress(text)) return { kind: 'address', address: text }
  if (isImageDataUrl(text)) return { kind: 'dataUrl', dataUrl: text, prefix }
  return { kind: 'none' }
}

/** The extension a pasted picture file keeps: after its name's last dot, the whole name without one, or png. */
export function pastedExtension(name: string): string {
  const extension = name.slice(name.lastIndexOf('.') + 1)
  return extension || 'png'
}

/** Looks at the first clipboard item only, as the paste rule says. */
export async function classifyPaste(item: { kind: string; type: string; getAsString?: (cb: (text: string) => void) => void; getAsFile?: () => File | null } | undefined): Promise<PasteIntake> {
  if (!item) return { kind: 'none' }
  const readString = () =>
    new Promise<string>((resolve) => {
      if (item.getAsString) item.getAsString(resolve)
      else resolve('')
    })
  if (item.type === 'text/plain') return fromText(await readString(), 'paste_plain')
  if (item.type === 'text/html') {
    return fromText(firstImageSource(await readString()), 'paste_html')
  }
  if (item.type.includes('image')) {
    const file = item.getAsFile?.()
    if (!file) return { kind: 'none' }
    return { kind: 'file', file, extension: pastedExtension(file.name) }
  }
  return { kind: 'none' }
}

/** Media types a drop may bring; the first dropped file of one of them is taken. */
export const ACCEPTED_DROP_TYPES: ReadonlySet<string> = new Set([
  'image/jpeg',
  'image/png',
  'image/gif',
  'image/bmp',
  'image/svg+xml',
  'image/webp',
])

export const OPEN_DIALOG_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'svg', 'webp']

/** The first file of a drop whose media type is accepted, or null. */
export function firstAcceptedFile(files: ArrayLike<File>): File | null {
  for (const file of Array.from(files)) if (ACCEPTED_DROP_TYPES.has(file.type)) return file
  return null
}

/** The files of a drop that are of no accepted type, to be named to the user. */
export function unsupportedFiles(files: ArrayLike<File>): SkippedFile[] {
  return Array.from(files)
    .filter((file) => !ACCEPTED_DROP_TYPES.has(file.type))
    .map((file) => ({ name: file.name, reason: 'unsupported' }))
}
