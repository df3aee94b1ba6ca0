import { describe, expect, it } from 'vitest'
import { combinedHtml, isBlank, paragraphsHtml, plainText } from '@/components/viewerText'

const line = (words: string, brk: boolean, separator = ' ') => ({ words, break: brk, separator })

describe('viewer text', () => {
  it.each([
    ['an empty result is one empty paragraph', [], '<p><br></p>', '\n'],
    [
      'lines join with their separator; a break closes the paragraph and leaves an empty one after the last',
      [line('Hello', false), line('world.', true), line('你好', false, ''), line('世界', true, '')],
      '<p>Hello world.</p><p>你好世界</p><p><br></p>',
      'Hello world.\n你好世界\n\n',
    ],
    [
      'markup characters are escaped for display and come back decoded',
      [line(`a < b & "c" 'd' > e`, false)],
      '<p>a &lt; b &amp; &quot;c&quot; &#039;d&#039; &gt; e </p>',
      `a < b & "c" 'd' > e \n`,
    ],
  ])('%s', (_, lines, html, text) => {
    expect(paragraphsHtml(lines)).toBe(html)
    expect(plainText(paragraphsHtml(lines))).toBe(text)
  })

  it('combines the pictures in order with a marker that reads as an empty line', () => {
    const html = combinedHtml([paragraphsHtml([line('one', true)]), paragraphsHtml([line('two', false, '')])])
    expect(plainText(html)).toBe('one\n\n\ntwo\n')
  })

  it('reads the editor’s own markup: inline tags and entities removed, line breaks inside paragraphs dropped', () => {
    expect(plainText('<p>a <strong>b</strong>&nbsp;c</p><p><br></p><h1>T&amp;C</h1>')).toBe('a b\u00a0c\n\nT&C\n')
  })

  it.each([
    ['\n', true],
    ['\n \n', true],
    ['x\n', false],
  ])('blank %j → %s', (text, blank) => {
    expect(isBlank(text)).toBe(blank)
  })
})
