import { describe, expect, it, vi } from 'vitest'
import {
  compareByName,
  countImages,
  displayOrder,
  mainButton,
  moveItem,
  numericKey,
  pdfPageName,
  planRun,
  withinLimit,
  type ImageRecord,
} from '@/components/imageList'
import { useImageList } from '@/components/useImageList'

const rec = (hash: string, name: string, size = 10, extra: Partial<ImageRecord> = {}) => ({
  hash,
  name,
  size,
  status: 'pending' as const,
  isSuccess: false,
  ...extra,
})

const names = (list: { name: string; size: number }[]) => list.map((r) => `${r.name}:${r.size}`)

describe('display order', () => {
  const pages = [rec('a', 'page10.png', 200), rec('b', 'page9.png', 50), rec('c', 'page10.png', 100)]

  it.each([
    ['asc', ['page9.png:50', 'page10.png:100', 'page10.png:200']],
    ['desc', ['page10.png:200', 'page10.png:100', 'page9.png:50']],
  ] as const)('sorts by numeric key, then name, then size (%s)', (order, expected) => {
    expect(names(displayOrder(pages, [], order))).toEqual(expected)
  })

  it.each([
    ['page10.png', 10],
    ['2026-12-13 scan 7.png', 20261213_7],
    ['photo.jpg', 0],
    ['', 0],
  ])('numeric key of %j is %d', (name, key) => {
    expect(numericKey(name)).toBe(key)
  })

  it('breaks equal keys by character code, so upper case comes first', () => {
    const list = [rec('1', 'b.png'), rec('2', 'B.png'), rec('3', 'a.png')]
    expect(displayOrder(list, [], 'asc').map((r) => r.name)).toEqual(['B.png', 'a.png', 'b.png'])
    expect(compareByName(list[0], list[2], 'desc')).toBe(-1)
  })

  it('follows the custom order; a hash the order lacks counts as position 0', () => {
    const list = [rec('x', 'z9.png', 1), rec('y', 'a1.png', 1), rec('w', 'm5.png', 1), rec('new', 'n2.png', 1)]
    // "new" is missing: position 0, tied with "y" at position 0; the numeric key decides (2 > 1).
    expect(displayOrder(list, ['y', 'x', 'w'], 'desc').map((r) => r.hash)).toEqual(['y', 'new', 'x', 'w'])
  })

  it('moves a tile from one place to another', () => {
    expect(moveItem(['a', 'b', 'c', 'd'], 0, 2)).toEqual(['b', 'c', 'a', 'd'])
    expect(moveItem(['a', 'b', 'c', 'd'], 3, 0)).toEqual(['d', 'a', 'b', 'c'])
    expect(moveItem(['a', 'b'], 5, 0)).toEqual(['a', 'b'])
  })
})

describe('limit and counts', () => {
  it.each([
    [48, 3, false],
    [48, 2, true],
    [0, 50, true],
    [0, 51, false],
    [50, 1, false],
  ])('%d listed + %d offered → accepted %s', (listed, offered, ok) => {
    expect(withinLimit(listed, offered)).toBe(ok)
  })

  it.each([
    ['empty list: start, inactive', [], { form: 'start', enabled: false }],
    ['one pending: start', [rec('a', 'a')], { form: 'start', enabled: true }],
    ['one processing: doing', [rec('a', 'a', 1, { status: 'processing' }), rec('b', 'b')], { form: 'doing', enabled: false }],
    ['one failed among successes: start', [rec('a', 'a', 1, { status: 'solved', isSuccess: true }), rec('b', 'b', 1, { status: 'solved' })], { form: 'start', enabled: true }],
    ['all successful: combine', [rec('a', 'a', 1, { status: 'solved', isSuccess: true })], { form: 'view', enabled: true }],
  ])('%s', (_, records, expected) => {
    expect(mainButton(countImages(records as ImageRecord[]))).toEqual(expected)
  })
})

describe('run plan', () => {
  const done = { status: 'solved' as const, isSuccess: true }
  const failed = { status: 'solved' as const, isSuccess: false }
  it.each([
    ['one pending: no batch', [rec('a', 'a')], false, { targets: ['a'], batch: false }],
    ['two pending: one batch', [rec('a', 'a'), rec('b', 'b')], false, { targets: ['a', 'b'], batch: true }],
    ['two pending offline: none', [rec('a', 'a'), rec('b', 'b')], true, { targets: ['a', 'b'], batch: false }],
    ['failed ones again, successes left', [rec('a', 'a', 1, done), rec('b', 'b', 1, failed), rec('c', 'c')], false, { targets: ['b', 'c'], batch: true }],
    ['nothing to do', [rec('a', 'a', 1, done)], false, { targets: [], batch: false }],
  ])('%s', (_, records, offline, expected) => {
    expect(planRun(records as ImageRecord[], { offline })).toEqual(expected)
  })
})

describe('PDF page names', () => {
  it.each([
    ['report.pdf', 1, 'report_1.png'],
    ['my.report.pdf', 2, 'my_report_2.png'],
    ['scan', 3, '3.png'],
    ['Report.PDF', 1, 'Report_1.png'],
  ])('%s page %d → %s', (name, page, expected) => {
    expect(pdfPageName(name, page)).toBe(expected)
  })
})

describe('picture list', () => {
  const img = (hash: string, name = `${hash}.png`, dataUrl = `data:image/jpeg;base64,${hash}`) => ({ hash, name, dataUrl })

  it('lists a hash once, and appends new pictures to a custom order', () => {
    const list = useImageList({ recognise: async () => [] })
    expect(list.add(img('a'))).toBe(true)
    expect(list.add(img('a', 'again.png'))).toBe(false)
    list.add(img('b'))
    expect(list.records.value.map((r) => r.name)).toEqual(['a.png', 'b.png'])
    list.moveTile(0, 1)
    expect(list.imagesHashList.value).toEqual(['b', 'a'])
    list.add(img('c', '0.png'))
    // "0.png" would come first by name; after a drag it goes to the end.
    expect(list.ordered.value.map((r) => r.hash)).toEqual(['b', 'a', 'c'])
    list.remove('a')
    expect(list.imagesHashList.value).toEqual(['b', 'c'])
    list.setOrder('desc')
    expect(list.imagesHashList.value).toEqual([])
    list.clear()
    expect(list.counts.value.imagesAllCount).toBe(0)
  })

  it('a crop replaces the shown picture and keeps the origin, hash and size', () => {
    const list = useImageList({ recognise: async () => [] })
    list.add(img('a'))
    list.replacePicture('a', 'data:image/png;base64,CROP')
    expect(list.images.a).toMatchObject({ dataUrl: 'data:image/png;base64,CROP', dataUrlOrigin: 'data:image/jpeg;base64,a', size: 24 })
  })

  it('a batch run names the batch in every recognition and reports no failure', async () => {
    const calls: [string, string | undefined][] = []
    const onFailure = vi.fn()
    const list = useImageList<string[]>({
      recognise: async (dataUrl, { batchId }) => {
        calls.push([dataUrl, batchId])
        if (dataUrl.endsWith('b')) throw new Error('provider refused')
        return ['ok']
      },
      onFailure,
    })
    list.add(img('a'))
    list.add(img('b'))
    const openBatch = vi.fn(async () => 'batch-1')
    await list.runAll({ offline: false, openBatch })
    expect(openBatch).toHaveBeenCalledWith(2)
    expect(calls).toEqual([
      ['data:image/jpeg;base64,a', 'batch-1'],
      ['data:image/jpeg;base64,b', 'batch-1'],
    ])
    expect(onFailure).not.toHaveBeenCalled()
    expect(list.images.a).toMatchObject({ status: 'solved', isSuccess: true, result: ['ok'] })
    expect(list.images.b).toMatchObject({ status: 'solved', isSuccess: false, result: {} })
    // The retry of the single failure opens no batch and reports its failure.
    await list.runAll({ offline: false, openBatch })
    expect(openBatch).toHaveBeenCalledTimes(1)
    expect(calls.at(-1)).toEqual(['data:image/jpeg;base64,b', undefined])
    expect(onFailure).toHaveBeenCalledTimes(1)
  })

  it('offline runs open no batch and report each failure', async () => {
    const onFailure = vi.fn()
    const list = useImageList({ recognise: async () => Promise.reject(new Error('no')), onFailure })
    list.add(img('a'))
    list.add(img('b'))
    const openBatch = vi.fn(async () => 'x')
    await list.runAll({ offline: true, openBatch })
    expect(openBatch).not.toHaveBeenCalled()
    expect(onFailure).toHaveBeenCalledTimes(2)
  })

  it('a refused batch starts nothing and leaves every state as it was', async () => {
    const recognise = vi.fn(async () => [])
    const list = useImageList({ recognise })
    list.add(img('a'))
    list.add(img('b'))
    await expect(list.runAll({ offline: false, openBatch: async () => Promise.reject(new Error('limited')) })).rejects.toThrow('limited')
    expect(recognise).not.toHaveBeenCalled()
    expect(list.records.value.map((r) => r.status)).toEqual(['pending', 'pending'])
  })

  it('a picture deleted while it is recognised is not listed again', async () => {
    let finish: (value: string[]) => void = () => {}
    const list = useImageList<string[]>({ recognise: () => new Promise((resolve) => (finish = resolve)) })
    list.add(img('a'))
    const running = list.recogniseOne('a')
    expect(list.button.value.form).toBe('doing')
    list.remove('a')
    finish(['late'])
    await running
    expect(list.images.a).toBeUndefined()
    expect(list.button.value).toEqual({ form: 'start', enabled: false })
  })

  it('"Recognize Again" returns a solved picture to pending', async () => {
    const list = useImageList({ recognise: async () => ['x'] })
    list.add(img('a'))
    await list.recogniseOne('a')
    expect(list.button.value.form).toBe('view')
    list.resetForAgain('a')
    expect(list.images.a).toMatchObject({ status: 'pending', isSuccess: false, result: {} })
  })
})
