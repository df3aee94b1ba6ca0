// The picture list of one recognition screen as reactive state: records by hash, the
// display order, the counts and the main button, and the recognition of single
// pictures and of whole runs. A screen supplies how one picture is recognised and how
// a batch is announced; everything else is the same on every screen.
import { computed, reactive, ref } from 'vue'
import {
  countImages,
  displayOrder,
  mainButton,
  moveItem,
  planRun,
  withinLimit,
  IMAGE_LIMIT,
  type ImageRecord,
  type ListOrder,
} from './imageList'

export interface NewImage {
  hash: string
  name: string
  /** The prepared data URL, shown and recognised. */
  dataUrl: string
}

export interface RecogniseOptions {
  batchId?: string
}

export interface ImageListOptions<R> {
  /** Recognises one picture's data URL; rejects with the failure to report. */
  recognise: (dataUrl: string, options: RecogniseOptions) => Promise<R>
  /** Reports a failure of a picture recognised on its own (never inside a batch). */
  onFailure?: (error: unknown, record: ImageRecord<R>) => void
  limit?: number
}

export interface BatchStart {
  /** The batch to name in every recognition of the run; undefined when none was opened. */
  batchId?: string
}

export function useImageList<R = unknown>(options: ImageListOptions<R>) {
  const limit = options.limit ?? IMAGE_LIMIT
  // Keys keep the order in which the pictures were added: a run starts them in that order.
  const images = reactive<Record<string, ImageRecord<R>>>({}) as Record<string, ImageRecord<R>>
  const imagesHashList = ref<string[]>([])
  const listOrder = ref<ListOrder>('asc')

  const records = computed(() => Object.values(images))
  const ordered = computed(() => displayOrder(records.value, imagesHashList.value, listOrder.value))
  const counts = computed(() => countImages(records.value))
  const button = computed(() => mainButton(counts.value))

  /** False (and nothing changes) when `offered` more pictures would pass the limit. */
  function accepts(offered: number): boolean {
    return withinLimit(records.value.length, offered, limit)
  }

  /** Adds a picture unless one with the same hash is listed; true when it was added. */
  function add(image: NewImage): boolean {
    if (images[image.hash]) return false
    images[image.hash] = {
      hash: image.hash,
      name: image.name,
      size: image.dataUrl.length,
      dataUrl: image.dataUrl,
      dataUrlOrigin: image.dataUrl,
      result: {},
      status: 'pending',
      isSuccess: false,
    }
    if (imagesHashList.value.length > 0) imagesHashList.value = [...imagesHashList.value, image.hash]
    return true
  }

  function remove(hash: string): void {
    delete images[hash]
    imagesHashList.value = imagesHashList.value.filter((h) => h !== hash)
  }

  function clear(): void {
    for (const hash of Object.keys(images)) delete images[hash]
    imagesHashList.value = []
  }

  function setOrder(order: ListOrder): void {
    imagesHashList.value = []
    listOrder.value = order
  }

  /** A tile dragged from one place of the shown order to another fixes the custom order. */
  function moveTile(from: number, to: number): void {
    imagesHashList.value = moveItem(
      ordered.value.map((r) => r.hash),
      from,
      to,
    )
  }

  function replacePicture(hash: string, dataUrl: string): void {
    const record = images[hash]
    if (record) record.dataUrl = dataUrl
  }

  function resetForAgain(hash: string): void {
    const record = images[hash]
    if (!record || record.status !== 'solved') return
    record.result = {}
    record.status = 'pending'
    record.isSuccess = false
  }

  /**
   * Recognises one listed picture. The answer updates only the record it was started
   * for: a record deleted (or deleted and added again) meanwhile is left alone.
   */
  async function recogniseOne(hash: string, { batchId }: RecogniseOptions = {}): Promise<void> {
    const record = images[hash]
    if (!record || record.status === 'processing') return
    record.status = 'processing'
    const current = () => images[hash] === record
    try {
      const result = await options.recognise(record.dataUrl, batchId ? { batchId } : {})
      if (!current()) return
      record.result = result
      record.status = 'solved'
      record.isSuccess = true
    } catch (error) {
      if (!current()) return
      if (!batchId) options.onFailure?.(error, record)
      record.result = {}
      record.status = 'solved'
      record.isSuccess = false
    }
  }

  /**
   * "Begin Convert": every picture that is not successful, started at once in the order
   * they were added. `openBatch` announces a batch of `count` pictures and resolves with
   * its id; when it rejects, nothing starts and the rejection reaches the caller.
   */
  async function runAll({
    offline,
    openBatch,
  }: {
    offline: boolean
    openBatch: (count: number) => Promise<string>
  }): Promise<void> {
    if (counts.value.imagesProcessingCount > 0) return
    const plan = planRun(records.value, { offline })
    if (plan.targets.length === 0) return
    const batchId = plan.batch ? await openBatch(plan.targets.length) : undefined
    await Promise.all(plan.targets.map((hash) => recogniseOne(hash, { batchId })))
  }

  return {
    images,
    imagesHashList,
    listOrder,
    records,
    ordered,
    counts,
    button,
    limit,
    accepts,
    add,
    remove,
    clear,
    setOrder,
    moveTile,
    replacePicture,
    resetForAgain,
    recogniseOne,
    runAll,
  }
}

export type ImageList<R = unknown> = ReturnType<typeof useImageList<R>>
