import { afterEach, describe, expect, it } from 'vitest'
import { message } from '@/frame/dialogs'
import { afterOpen, beforeClose } from '@/frame/overlay'
import { fakeNative, type FakeNative } from '../support/native'

let native: FakeNative
afterEach(() => {
  native?.restore()
  document.body.innerHTML = ''
})

describe('message boxes', () => {
  it.each([
    ['the title is empty unless given', [], { message: 'Saved', title: '' }],
    ['a given title and kind are kept', [{ title: 'Update', kind: 'warning' }], { message: 'Saved', title: 'Update', kind: 'warning' }],
  ] as const)('%s', async (_name, extra, expected) => {
    native = fakeNative()
    await message('Saved', ...(extra as []))
    expect(native.callsOf('plugin:dialog|message').map((c) => c.args)).toEqual([expected])
  })
})

describe('overlay helper', () => {
  function mainArea(scrollHeight: number, clientHeight: number) {
    const main = document.createElement('div')
    main.className = 'frame-main'
    Object.defineProperty(main, 'scrollHeight', { value: scrollHeight })
    Object.defineProperty(main, 'clientHeight', { value: clientHeight })
    document.body.appendChild(main)
    return main
  }

  it('a scrolling page gets its padding and stops scrolling, then gets both back', () => {
    const main = mainArea(2000, 600)
    afterOpen()
    expect([main.style.paddingRight, main.style.overflow]).toEqual(['6px', 'hidden'])
    beforeClose()
    expect([main.style.paddingRight, main.style.overflow]).toEqual(['0px', ''])
  })

  it('a page that cannot scroll is left as it is', () => {
    const main = mainArea(600, 600)
    afterOpen()
    expect([main.style.paddingRight, main.style.overflow]).toEqual(['', ''])
  })
})
