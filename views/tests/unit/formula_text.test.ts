// The formula viewer's display and copy texts, typeset by the real KaTeX.
import { describe, expect, it } from 'vitest'
import { formulaCopyText, formulaDisplayHtml } from '@/screens/formula/formulaText'

const B = 'ifly-latex-begin'
const E = 'ifly-latex-end'
const solved = (region: unknown) => ({ isSuccess: true, result: { region } })

describe('formula copy text', () => {
  it.each([
    ['a formula between markers', [{ type: 'text', recog: { content: `${B} x^2 + y^2 ${E}` } }], '$ x^2 + y^2 $\n'],
    ['words around a formula stay', [{ type: 'text', recog: { content: `solve ${B} x+1=0 ${E}` } }], 'solve $ x+1=0 $\n'],
    ['white-space runs become one space', [{ type: 'text', recog: { content: `${B}a \t\n  b${E}` } }], '$a b$\n'],
    [
      'regions of other types are left out, one line per text region',
      [
        { type: 'text', recog: { content: 'one' } },
        { type: 'image', recog: { content: 'pic' } },
        { type: 'text', recog: { content: 'two' } },
      ],
      'one\ntwo\n',
    ],
    ['characters are not converted', [{ type: 'text', recog: { content: `${B}\\frac{a}{b} < c & d${E}` } }], '$\\frac{a}{b} < c & d$\n'],
    ['missing members give empty lines or nothing', [{ type: 'text' }, { type: 'text', recog: null }, null, 'x', {}], '\n\n'],
    ['a region list that is not a list gives nothing', 'oops', ''],
  ])('%s', (_name, region, copy) => {
    expect(formulaCopyText([solved(region)])).toBe(copy)
  })

  it('joins pictures without a separator and leaves out pictures that failed', () => {
    const records = [
      solved([{ type: 'text', recog: { content: 'first' } }]),
      { isSuccess: false, result: { region: [{ type: 'text', recog: { content: 'failed' } }] } },
      solved([{ type: 'text', recog: { content: `${B}y${E}` } }]),
    ]
    expect(formulaCopyText(records)).toBe('first\n$y$\n')
  })
})

describe('formula display', () => {
  it('typesets each text region as inline math in a paragraph of its own, markers and white-space runs removed', () => {
    const html = formulaDisplayHtml([solved([{ type: 'text', recog: { content: `${B} x^2 \n+  y^2 ${E}` } }, { type: 'table', recog: { content: 'z' } }])])
    const doc = new DOMParser().parseFromString(html, 'text/html')
    const paragraphs = doc.querySelectorAll('p')
    expect(paragraphs.length).toBe(1)
    expect(paragraphs[0].querySelector('.katex')).not.toBeNull()
    // KaTeX keeps the source as an annotation: one space between tokens, no markers.
    expect(paragraphs[0].querySelector('annotation')?.textContent).toBe(' x^2 + y^2 ')
    expect(paragraphs[0].querySelector('.katex-display')).toBeNull()
  })

  it('shows a line KaTeX rejects as its plain text while the other lines still typeset', () => {
    const html = formulaDisplayHtml([
      solved([
        { type: 'text', recog: { content: `${B}\\frac{1}{${E}` } },
        { type: 'text', recog: { content: `${B}<b>\\undefinedmacro${E}` } },
        { type: 'text', recog: { content: `${B}a_1${E}` } },
      ]),
    ])
    const paragraphs = new DOMParser().parseFromString(html, 'text/html').querySelectorAll('p')
    expect(paragraphs.length).toBe(3)
    expect(paragraphs[0].innerHTML).toBe('\\frac{1}{')
    expect(paragraphs[1].innerHTML).toBe('&lt;b&gt;\\undefinedmacro')
    expect(paragraphs[2].querySelector('.katex')).not.toBeNull()
  })

  it('shows nothing for pictures that are not successful or hold no region list', () => {
    expect(formulaDisplayHtml([{ isSuccess: false, result: {} }, { isSuccess: true, result: {} }, solved(undefined)])).toBe('')
  })
})
