// The main window's screens keep their content legible in the real web view: a tile shows
// its whole picture, and the side bar's entries stay on one line in every language.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { waitFor } from './harness.mjs'
import { clearList, drop, openScreen, page, tiles } from './image_text_steps.mjs'

describe('screens that fit their content', () => {
  let app
  before(async () => {
    app = await openScreen()
  })
  after(() => app?.stop())

  test('a tile shows the whole of a wide picture, letterboxed, not a crop of its middle', async () => {
    await drop([{ name: 'formula.png', words: ['x + y = 10'], width: 1400, height: 120 }])
    await waitFor(async () => (await tiles()).length === 1, { what: 'the tile' })
    const shown = await page(
      `const img = document.querySelector('.tile .tile-picture img')
       const box = img.getBoundingClientRect()
       const style = getComputedStyle(img)
       // Where the picture is painted inside the image box, as the engine lays it out.
       const scale = style.objectFit === 'contain' ? Math.min(box.width / img.naturalWidth, box.height / img.naturalHeight)
         : style.objectFit === 'cover' ? Math.max(box.width / img.naturalWidth, box.height / img.naturalHeight) : NaN
       return { fit: style.objectFit, paintedWidth: img.naturalWidth * scale, boxWidth: box.width, loaded: img.complete && img.naturalWidth > 0 }`,
    )
    assert.equal(shown.loaded, true)
    assert.equal(shown.fit, 'contain')
    assert.ok(shown.paintedWidth <= shown.boxWidth + 0.5, `the picture's whole width is inside the tile (${shown.paintedWidth} of ${shown.boxWidth})`)
    await clearList()
  })

  test('in Japanese, every side-bar entry keeps to one line and carries its whole text as tooltip', async () => {
    await app.invoke('main', 'plugin:store|set', { path: 'settings.json', key: 'locale', value: 'ja' })
    try {
      await waitFor(() => page(`return document.querySelector('.sidebar [data-menu=home]').textContent.includes('画像')`), {
        what: 'the side bar in Japanese',
      })
      const entries = await page(
        `return [...document.querySelectorAll('.sidebar-title, .sidebar-item, .sidebar-settings')].map((entry) => {
           const label = entry.querySelector('.sidebar-label') ?? entry
           const range = document.createRange()
           range.selectNodeContents(label)
           // One line of text has one line box: the distinct tops of its fragments.
           const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)))
           return { text: label.textContent.trim(), lines: tops.size, title: entry.getAttribute('title') ?? label.getAttribute('title'),
                    inside: label.getBoundingClientRect().right <= document.querySelector('.sidebar').getBoundingClientRect().right + 0.5 }
         })`,
      )
      assert.equal(entries.length, 5)
      for (const entry of entries) {
        assert.equal(entry.lines, 1, `"${entry.text}" on one line`)
        assert.equal(entry.inside, true, `"${entry.text}" inside the side bar`)
        assert.equal(entry.title, entry.text, `"${entry.text}" has its whole text as tooltip`)
      }
    } finally {
      await app.invoke('main', 'plugin:store|set', { path: 'settings.json', key: 'locale', value: 'en' })
    }
  })
})
