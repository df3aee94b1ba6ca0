import { afterEach, describe, expect, it, vi } from 'vitest'
import { dragRegionOf, installDragRegions } from '@/frame/drag'
import { fakeNative, settle, type FakeNative } from '../support/native'

let native: FakeNative | undefined
let stop: (() => void) | undefined

afterEach(() => {
  stop?.()
  stop = undefined
  native?.restore()
  native = undefined
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

function layout() {
  document.body.innerHTML = `
    <aside id="sidebar" data-drag-region>
      <div id="logo-box"><span id="logo-text">Lumecta</span></div>
      <a id="menu" href="/"><span id="menu-text">Image to Text</span></a>
      <button id="settings"><span id="settings-text">Settings</span></button>
    </aside>
    <div id="page" data-drag-region>
      <main id="view"><p id="para">text</p><textarea id="result"></textarea><div id="editor" contenteditable="true"></div></main>
    </div>
    <div id="outside"><p id="outside-text">x</p></div>
    <div id="mask" data-drag-region></div>`
}

const el = (id: string) => document.getElementById(id)

describe('drag regions', () => {
  it('names the region for the region itself and its plain contents, never for controls in it or outside it', () => {
    layout()
    const cases: [string, string | null][] = [
      ['sidebar', 'sidebar'],
      ['logo-box', 'sidebar'],
      ['logo-text', 'sidebar'],
      ['menu', null],
      ['menu-text', null],
      ['settings', null],
      ['settings-text', null],
      ['page', 'page'],
      ['view', 'page'],
      ['para', 'page'],
      ['result', null],
      ['editor', null],
      ['mask', 'mask'],
      ['outside', null],
      ['outside-text', null],
    ]
    for (const [id, region] of cases) expect(dragRegionOf(el(id))?.id ?? null, id).toBe(region)
    expect(dragRegionOf(null)).toBeNull()
  })

  it('starts the window move on a left press in a region only', async () => {
    layout()
    native = fakeNative({ handlers: { 'plugin:window|start_dragging': () => null } })
    stop = installDragRegions(document)
    const press = (id: string, button = 0) =>
      el(id)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button }))

    press('sidebar')
    press('para')
    press('mask')
    await settle()
    expect(native.callsOf('plugin:window|start_dragging')).toHaveLength(3)

    press('sidebar', 2)
    press('page', 1)
    press('settings-text')
    press('menu')
    press('result')
    press('outside')
    await settle()
    expect(native.callsOf('plugin:window|start_dragging')).toHaveLength(3)
    // Without a label the call moves the calling window.
    expect(native.callsOf('plugin:window|start_dragging')[0].args.label).toBeUndefined()
  })

  it('a failing move never reaches the page', async () => {
    layout()
    native = fakeNative({ handlers: { 'plugin:window|start_dragging': () => { throw 'no pointer' } } })
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    stop = installDragRegions(document)
    el('page')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))
    await settle()
    expect(console.debug).toHaveBeenCalledWith('start_dragging failed', 'no pointer')
  })
})
