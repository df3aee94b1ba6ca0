// The tile grid on a real picture list, mounted in a page: a tile's buttons and a
// dragged tile must change the list itself, and the grid must redraw in the list's order.
import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, type App } from 'vue'
import Sortable from 'sortablejs'
import ImageGrid from '@/components/ImageGrid.vue'
import { useImageList, type ImageList } from '@/components/useImageList'

let app: App | undefined
let host: HTMLElement | undefined

afterEach(() => {
  app?.unmount()
  host?.remove()
  app = undefined
})

interface Mounted {
  list: ImageList<string[]>
  opened: [string, string][]
  grid: () => HTMLElement
  tile: (hash: string) => HTMLElement
  shown: () => string[]
}

async function mountGrid(hashes: string[], fixed = false): Promise<Mounted> {
  const list = useImageList<string[]>({ recognise: async () => ['line'] })
  for (const hash of hashes) list.add({ hash, name: `${hash}.png`, dataUrl: `data:image/png;base64,${hash}` })
  const opened: [string, string][] = []
  host = document.createElement('div')
  document.body.append(host)
  app = createApp({
    render: () =>
      h(ImageGrid<string[]>, {
        list,
        section: 'text',
        fixed,
        onView: (hash: string) => opened.push(['view', hash]),
        onEdit: (hash: string) => opened.push(['edit', hash]),
      }),
  })
  app.mount(host)
  await nextTick()
  const grid = () => host!.querySelector<HTMLElement>('[data-testid=image-grid]')!
  const tile = (hash: string) => grid().querySelector<HTMLElement>(`[data-hash="${hash}"]`)!
  const shown = () => [...grid().querySelectorAll<HTMLElement>('.tile')].map((t) => t.dataset.hash!)
  return { list, opened, grid, tile, shown }
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0))
  await nextTick()
}

describe('image grid', () => {
  it('draws the tiles in the list order', async () => {
    const { shown, list } = await mountGrid(['b', 'a', 'c'])
    expect(shown()).toEqual(['a', 'b', 'c'])
    list.setOrder('desc')
    await nextTick()
    expect(shown()).toEqual(['c', 'b', 'a'])
  })

  it.each([
    ['the remove button drops the picture', '.tile-remove', (m: Mounted) => expect(m.list.images.b).toBeUndefined()],
    ['recognise runs the picture', '.tile-action.primary', (m: Mounted) => expect(m.list.images.b?.isSuccess).toBe(true)],
    ['edit is handed to the screen', '.tile-action:not(.primary)', (m: Mounted) => expect(m.opened).toEqual([['edit', 'b']])],
    ['the picture is handed to the screen to view', '.tile-picture', (m: Mounted) => expect(m.opened).toEqual([['view', 'b']])],
  ])('%s', async (_name, selector, check) => {
    const mounted = await mountGrid(['a', 'b', 'c'])
    mounted.tile('b').querySelector<HTMLElement>(selector)!.click()
    await settle()
    check(mounted)
    expect(mounted.list.images.a?.status).toBe('pending')
  })

  it('again puts a recognised picture back to pending', async () => {
    const mounted = await mountGrid(['a'])
    await mounted.list.recogniseOne('a')
    await nextTick()
    const again = [...mounted.tile('a').querySelectorAll<HTMLElement>('.tile-action')].find((b) => !b.classList.contains('primary'))!
    again.click()
    await settle()
    expect(mounted.list.images.a?.status).toBe('pending')
    expect(mounted.list.images.a?.isSuccess).toBe(false)
  })

  it('a dragged tile moves in the list and the grid follows the list', async () => {
    const { grid, list, shown } = await mountGrid(['a', 'b', 'c'])
    const sortable = Sortable.get(grid())
    expect(sortable).toBeDefined()
    // As a drag does: the page moves the element first, then the drag ends.
    const item = grid().children[0] as HTMLElement
    grid().insertBefore(item, null)
    sortable!.options.onEnd!({ oldIndex: 0, newIndex: 2, item, from: grid() } as unknown as Sortable.SortableEvent)
    await nextTick()
    expect(list.imagesHashList.value).toEqual(['b', 'c', 'a'])
    expect(shown()).toEqual(['b', 'c', 'a'])
  })

  it('a fixed grid cannot be dragged', async () => {
    const { grid } = await mountGrid(['a'], true)
    expect(Sortable.get(grid())).toBeUndefined()
  })
})
