// The text panel loads its editor library only when it has text to show or the user
// clicks into it: the quick window mounts its panel at start and may never need it.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, ref, type App } from 'vue'

const loaded = vi.hoisted(() => ({ count: 0 }))
vi.mock('@/components/quillEditor', async (importOriginal) => {
  loaded.count++
  return importOriginal()
})

import RichTextPanel from '@/components/RichTextPanel.vue'

let app: App | undefined
let host: HTMLElement | undefined

afterEach(() => {
  app?.unmount()
  host?.remove()
  app = undefined
})

type Panel = InstanceType<typeof RichTextPanel>

function mountPanel(html: string) {
  const text = ref(html)
  const panel = ref<Panel>()
  host = document.createElement('div')
  document.body.append(host)
  app = createApp({ render: () => h(RichTextPanel, { html: text.value, placeholder: 'Nothing yet', ref: panel }) })
  app.mount(host)
  return { text, panel }
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 5))
  await nextTick()
}

describe('text panel', () => {
  it('mounts empty without loading the editor, shows the placeholder, and loads it with the first text', async () => {
    const { text } = mountPanel('')
    await settle()
    expect(loaded.count).toBe(0)
    expect(host!.querySelector('.rich-text-empty')?.getAttribute('data-placeholder')).toBe('Nothing yet')
    expect(host!.querySelector('.ql-editor')).toBeNull()

    text.value = '<p>First result</p>'
    await vi.waitFor(() => expect(host!.querySelector('.ql-editor')?.textContent).toBe('First result'), { timeout: 20000 })
    expect(loaded.count).toBe(1)
    expect(host!.querySelector('.rich-text-empty')).toBeNull()
  }, 30000)

  it('loaded ahead of its first text, shows that text when it comes, and takes a click made while it loads', async () => {
    const { text, panel } = mountPanel('')
    await settle()
    const preparing = panel.value!.prepare()
    // The user clicks into the panel before the editor is there: the editor gets the focus.
    host!.querySelector<HTMLElement>('.rich-text-empty')!.dispatchEvent(new Event('pointerdown'))
    await preparing
    await settle()
    expect(loaded.count).toBe(1)
    expect(host!.querySelector('.ql-editor')).not.toBeNull()
    expect(host!.querySelector('.rich-text-empty')).toBeNull()
    expect(panel.value!.hasFocus()).toBe(true)

    text.value = '<p>Result after loading</p>'
    await vi.waitFor(() => expect(host!.querySelector('.ql-editor')?.textContent).toBe('Result after loading'))
    expect(panel.value!.isEdited()).toBe(false)
    expect(loaded.count).toBe(1)
  }, 30000)
})
