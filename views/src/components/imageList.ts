// The picture list shared by the recognition screens: records keyed by the picture's
// hash, the name orders and the user's own order, the counts that drive the main
// button, the 50-picture limit and the decisions of a batch run. Plain TypeScript so
// that every rule can be tested without a screen.

export type ImageStatus = 'pending' | 'processing' | 'solved'

/** An empty record: the `result` of a picture that is pending or failed. */
export type EmptyResult = Record<string, never>

export interface ImageRecord<R = unknown> {
  /** SHA-1 of the data URL as it was read, before preparation; the list's key. */
  hash: string
  name: string
  /** Length in characters of the prepared data URL. */
  size: number
  /** What is shown and recognised: the prepared picture, or the PNG a crop produced. */
  dataUrl: string
  /** The prepared picture as first added; every crop starts from it again. */
  dataUrlOrigin: string
  result: R | EmptyResult
  status: ImageStatus
  isSuccess: boolean
}

export type ListOrder = 'asc' | 'desc'

/** Most pictures one list holds. */
export const IMAGE_LIMIT = 50

/** The number formed by all digits of a name taken together; 0 when it has none. */
export function numericKey(name: string): number {
  const digits = name.replace(/\D+/g, '')
  return digits ? Number(digits) : 0
}

const byCode = (a: string, b: string): number => (a === b ? 0 : a > b ? 1 : -1)
const bySign = (a: number, b: number): number => (a === b ? 0 : a > b ? 1 : -1)

type Sortable = Pick<ImageRecord, 'hash' | 'name' | 'size'>

/** Name order: numeric key, then the name by character code, then the size; "desc" reverses each step. */
export function compareByName(a: Sortable, b: Sortable, order: ListOrder = 'asc'): number {
  const sign = order === 'desc' ? -1 : 1
  const byKey = bySign(numericKey(a.name), numericKey(b.name))
  if (byKey !== 0) return sign * byKey
  const byName = byCode(a.name, b.name)
  if (byName !== 0) return sign * byName
  return sign * bySign(a.size, b.size)
}

/**
 * The order in which the list is shown. With a custom order each record sits at its
 * position in `hashList`; a record the list does not name counts as position 0, and
 * equal positions fall back to the numeric key and then the size, ascending.
 */
export function displayOrder<T extends Sortable>(records: readonly T[], hashList: readonly string[], order: ListOrder): T[] {
  const sorted = [...records]
  if (hashList.length === 0) return sorted.sort((a, b) => compareByName(a, b, order))
  const position = new Map<string, number>()
  hashList.forEach((hash, index) => {
    if (!position.has(hash)) position.set(hash, index)
  })
  const at = (record: T) => position.get(record.hash) ?? 0
  return sorted.sort(
    (a, b) => at(a) - at(b) || bySign(numericKey(a.name), numericKey(b.name)) || bySign(a.size, b.size),
  )
}

/** True when adding `offered` pictures to a list of `listed` stays within the limit. */
export function withinLimit(listed: number, offered: number, limit = IMAGE_LIMIT): boolean {
  return listed + offered <= limit
}

export interface ImageCounts {
  imagesAllCount: number
  /** Records that are not successful: pending, processing or failed. */
  imagesFailedCount: number
  imagesProcessingCount: number
}

export function countImages(records: readonly Pick<ImageRecord, 'status' | 'isSuccess'>[]): ImageCounts {
  let failed = 0
  let processing = 0
  for (const record of records) {
    if (!record.isSuccess) failed++
    if (record.status === 'processing') processing++
  }
  return { imagesAllCount: records.length, imagesFailedCount: failed, imagesProcessingCount: processing }
}

/** The main button's form: start a run, show that one runs, or show all results together. */
export type MainButtonForm = 'start' | 'doing' | 'view'

export interface MainButtonState {
  form: MainButtonForm
  /** False only for "start" on an empty list: shown, but pressing it does nothing. */
  enabled: boolean
}

export function mainButton(counts: ImageCounts): MainButtonState {
  if (counts.imagesProcessingCount > 0) return { form: 'doing', enabled: false }
  if (counts.imagesAllCount > 0 && counts.imagesFailedCount === 0) return { form: 'view', enabled: true }
  return { form: 'start', enabled: counts.imagesAllCount > 0 }
}

export interface RunPlan {
  /** Hashes to recognise, in the order the pictures were added. */
  targets: string[]
  /** True when the run is announced to the service as one batch first. */
  batch: boolean
}

/**
 * What "Begin Convert" does: every picture that is neither successful nor running is
 * recognised; more than one going to the remote providers makes a batch. The formula
 * screen has no offline path, so it always batches more than one.
 */
export function planRun(
  recordsInAddedOrder: readonly Pick<ImageRecord, 'hash' | 'status' | 'isSuccess'>[],
  { offline }: { offline: boolean },
): RunPlan {
  const targets = recordsInAddedOrder.filter((r) => !r.isSuccess && r.status !== 'processing').map((r) => r.hash)
  return { targets, batch: targets.length > 1 && !offline }
}

/** Moves one element of `list` from `from` to `to`, as a drag in the tile grid does. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list]
  if (from < 0 || from >= next.length) return next
  const [item] = next.splice(from, 1)
  next.splice(Math.max(0, Math.min(to, next.length)), 0, item)
  return next
}

/** A PDF page's picture name: the PDF's name without its extension, dots made "_", then "_<n>.png". */
export function pdfPageName(pdfName: string, page: number): string {
  const pieces = pdfName.split('.')
  pieces.pop()
  return [...pieces, String(page)].join('_') + '.png'
}
