import { describe, expect, it } from 'vitest'
import {
  buildParagraphs,
  mapProviderLanguage,
  normaliseWords,
  paragraphTexts,
  type LineRecord,
} from '@/recognition/paragraphs'

// Lines laid out as a provider reports them: one character is `charWidth` pixels wide,
// lines are 20 px high and 30 px apart, starting at x = left.
interface Layout {
  left?: number
  width?: number
  charWidth?: number
  top?: number
}

function line(words: string, at: number, layout: Layout = {}, extra: Partial<LineRecord> = {}): LineRecord {
  const charWidth = layout.charWidth ?? 10
  const left = layout.left ?? 100
  const width = layout.width ?? words.length * charWidth
  const top = layout.top ?? 100 + at * 30
  return {
    location: { left, top, width, height: 20 },
    words,
    vertexes_location: [
      { x: left, y: top },
      { x: left + width, y: top },
      { x: left + width, y: top + 20 },
      { x: left, y: top + 20 },
    ],
    breakReason: [],
    ...extra,
  }
}

const lines = (texts: string[], layout: Layout = {}) => texts.map((text, at) => line(text, at, layout))
const breaks = (records: LineRecord[]) => buildParagraphs(records).wordsResult.map((l) => l.break)
const reasons = (records: LineRecord[]) => buildParagraphs(records).wordsResult.map((l) => l.breakReason)

// English prose: long lines, commas and full stops, no numbering.
const PROSE = 'The committee reviewed the proposal, and the members agreed on every point.'

describe('paragraph builder: the edge cases', () => {
  it('an empty result stays empty and renders as one empty paragraph', () => {
    const built = buildParagraphs([])
    expect(built).toEqual({
      wordsResult: [],
      textAll: '',
      sumWidth: 0,
      sumWordsCount: 0,
      maxLineWidth: 0,
      maxLineWordsCount: 0,
      avgWordWidth: 0,
      sumLinesCount: 0,
      paragraphCount: 0,
    })
    expect(paragraphTexts(built.wordsResult)).toEqual([''])
  })

  it('a result whose every line already ends a region only gets the per-line fields', () => {
    const input = [
      line('今天的会议讨论了明年的预算安排,大家都同意了。', 0, {}, { break: true, lang: 'zh' }),
      line('Budget approved for the coming year.', 1, {}, { break: true, lang: 'en' }),
    ]
    const built = buildParagraphs(input)
    expect(built.wordsResult.map((l) => [l.break, l.breakReason, l.lang, l.separator])).toEqual([
      [true, [], 'cmn', ''],
      [true, [], 'en', ' '],
    ])
    expect(built.wordsResult[0].words).toBe('今天的会议讨论了明年的预算安排，大家都同意了。')
    expect(built.paragraphCount).toBe(2)
  })

  it('a Chinese line shorter than 10 characters without a provider code is undetermined', () => {
    const [only] = buildParagraphs([line('你好,世界!', 0)]).wordsResult
    expect(only.lang).toBe('und')
    expect(only.separator).toBe(' ')
    expect(only.words).toBe('你好,世界!')
  })

  it.each([
    // 200 Chinese characters in four lines with three punctuation runs: 3 / 200 = 0.015 ≤ 0.03.
    ['Chinese with few punctuation runs', chineseLines(200, 3), true],
    // An English text with one comma: ratio above 0, the threshold for other languages.
    ['English with a single comma', lines([
      'We measured the flow at the inlet and at the outlet of the pipe',
      'then compared both readings with the figures of the last survey',
      'and found that the loss over the whole length was small, as expected',
    ]), false],
    ['English without any punctuation', lines([
      'We measured the flow at the inlet and at the outlet of the pipe',
      'then compared both readings with the figures of the last survey',
    ]), true],
  ])('few punctuation runs: %s', (_, records, all) => {
    const built = buildParagraphs(records)
    const marked = built.wordsResult.every((l) => l.break && l.breakReason.includes('rect: hasFewSymbol'))
    expect(marked).toBe(all)
  })

  it('when no line has more than 12 characters every line is its own paragraph', () => {
    const records = lines(['Milk, 2 l.', 'Bread, 1.', 'Eggs, six.', 'Coffee, 1.'])
    expect(reasons(records)).toEqual(Array(4).fill(['rect: lineWordsFewCount']))
  })

  it.each([
    [8, true],
    [7, false],
  ])('%i numbered lines out of ten: every line its own paragraph = %s', (numbered, all) => {
    const texts = Array.from({ length: 10 }, (_, i) =>
      i < numbered ? `${i + 1}. Check the valve, then record the pressure reading.` : 'Check the valve, then record the pressure reading.',
    )
    const built = buildParagraphs(lines(texts))
    expect(built.wordsResult.every((l) => l.breakReason.includes('rect: startWithNumAll'))).toBe(all)
  })

  it('an opening bracket before a digit counts as numbering; a bullet line ends the line before it', () => {
    const numbered = lines(Array.from({ length: 4 }, (_, i) => `(${i + 1}) Record the pressure, then close the valve again.`))
    expect(reasons(numbered).every((r) => r.includes('rect: startWithNumAll'))).toBe(true)

    const bulleted = lines([
      'The inspection covered the following parts of the plant, in this order:',
      '· the boiler house, including the two feed pumps and the stack;',
      '· the cooling tower, including its fans and the water treatment.',
    ])
    const built = buildParagraphs(bulleted).wordsResult
    expect(built[0].breakReason).toContain('nextRect: startWithNum')
    expect(built[1].breakReason).toContain('nextRect: startWithNum')
    expect(built[2].breakReason).not.toContain('nextRect: startWithNum')
  })

  it.each([
    [5, true],
    [24, false],
  ])('a first line of %i characters when the longest has 40 is a heading: %s', (length, heading) => {
    const first = 'Heading text, long enough to fill out.'.padEnd(40, '.').slice(0, length)
    const records = [line(first, 0), line('Body text of the report, with a comma.'.padEnd(40, '.'), 1)]
    expect(buildParagraphs(records).wordsResult[0].breakReason.includes('rect: firstLineBreak')).toBe(heading)
  })

  it.each([
    ['straight pairs become curly', '他说"今天很好"然后又说"明天也好"。', '他说“今天很好”然后又说“明天也好”。'],
    ['an unpaired straight quote stays', '他说"今天天气很好。', '他说"今天天气很好。'],
    ['mixed opening and closing marks pair up', '他说“今天很好"，我说"明天也好”。', '他说“今天很好”，我说“明天也好”。'],
    ['ASCII punctuation becomes full width, the full stop stays', 'a,b;c:d?e!f…g-h~i(j)k.', 'a，b；c：d？e！f……g—h～i（j）k.'],
  ])('normalisation of Chinese and Japanese lines: %s', (_, words, expected) => {
    expect(normaliseWords(words)).toBe(expected)
  })

  it('a line identified as Chinese gets curly quotes; the ellipsis counts two characters', () => {
    const [only] = buildParagraphs([line('他说"今天我们一起去公园散步"…', 0)]).wordsResult
    expect(only.lang).toBe('cmn')
    expect(only.words).toBe('他说“今天我们一起去公园散步”……')
    expect(buildParagraphs([line('他说"今天我们一起去公园散步"…', 0)]).sumWordsCount).toBe(17)
  })

  it('a short last line ends its paragraph and the next line starts a new one without indentation', () => {
    const records = [
      line(PROSE, 0),
      line(PROSE, 1),
      line('and then it ended.', 2),
      line(PROSE, 3),
      line(PROSE, 4),
    ]
    const built = buildParagraphs(records)
    expect(built.wordsResult.map((l) => l.break)).toEqual([false, false, true, false, false])
    expect(built.wordsResult[2].breakReason).toEqual(['rect: endDist'])
    expect(built.paragraphCount).toBe(1)
    expect(paragraphTexts(built.wordsResult)).toEqual([
      `${PROSE} ${PROSE} and then it ended.`,
      `${PROSE} ${PROSE} `,
    ])
  })
})

describe('paragraph builder: the geometry rules', () => {
  it('an indented line ends the paragraph before it', () => {
    const records = [line(PROSE, 0), line(PROSE, 1), line(PROSE, 2, { left: 180, width: 670 }), line(PROSE, 3)]
    const built = buildParagraphs(records).wordsResult
    expect(built[1].breakReason).toContain('nextRect: startDist')
    expect(built[1].break).toBe(true)
  })

  it('a line that reaches further right ends the one before it; a gap at the left edge ends the one before that', () => {
    const records = [line(PROSE, 0), line(PROSE, 1), line(PROSE, 2, { left: 0, width: 1000 })]
    const built = buildParagraphs(records).wordsResult
    expect(built[1].breakReason).toEqual(['nextRect: endDist'])
    expect(built[0].breakReason).toEqual(['nextNextRect: startDist'])
  })

  it('a line the adapter marked keeps the mark with the region reason, and reasons collect', () => {
    const records = [line(PROSE, 0, {}, { break: true }), line(PROSE, 1), line('short', 2)]
    const built = buildParagraphs(records).wordsResult
    expect(built[0].breakReason).toEqual(['rect: regionBreak'])
    expect(built[2].breakReason).toEqual(['rect: endDist'])
    expect(built.map((l) => l.break)).toEqual([true, false, true])
  })

  it('a wide vertical gap between lines of the same width ends the paragraph', () => {
    const records = [line(PROSE, 0), line(PROSE, 1, { top: 400 })]
    expect(breaks(records)).toEqual([true, false])
  })
})

describe('paragraph builder: mixed languages', () => {
  it('Chinese, English, Japanese and Korean lines get their own codes, separators and punctuation', () => {
    const records = [
      line('这是一段中文文字,用来测试段落的重建功能是否正常。', 0),
      line('This line is English, and it keeps its own punctuation here.', 1),
      line('これは日本語の文章です,段落の再構成を確かめます。', 2),
      line('이것은 한국어 문장입니다, 문단 재구성을 확인합니다.', 3),
    ]
    const built = buildParagraphs(records)
    expect(built.wordsResult.map((l) => [l.lang, l.separator])).toEqual([
      ['cmn', ''],
      ['eng', ' '],
      ['jpn', ''],
      ['kor', ' '],
    ])
    expect(built.wordsResult.map((l) => l.words)).toEqual([
      '这是一段中文文字，用来测试段落的重建功能是否正常。',
      'This line is English, and it keeps its own punctuation here.',
      'これは日本語の文章です，段落の再構成を確かめます。',
      '이것은 한국어 문장입니다, 문단 재구성을 확인합니다.',
    ])
    expect(built.textAll).toBe(built.wordsResult.map((l) => l.words).join(''))
  })

  it('Chinese lines of one paragraph join without a separator, English ones with a space', () => {
    const chinese = buildParagraphs([
      line('我们在调查中发现，这一地区的降水量在过去十年里明显增加，', 0, { charWidth: 20 }),
      line('而且夏季的暴雨次数也比以前多了很多，需要引起重视。', 1, { charWidth: 20, width: 29 * 20 }),
    ])
    expect(paragraphTexts(chinese.wordsResult)[0]).toBe(
      '我们在调查中发现，这一地区的降水量在过去十年里明显增加，而且夏季的暴雨次数也比以前多了很多，需要引起重视。',
    )
    const english = buildParagraphs(lines([PROSE, PROSE]))
    // The last line ends no paragraph, so its separator follows it, as on screen.
    expect(paragraphTexts(english.wordsResult)).toEqual([`${PROSE} ${PROSE} `])
  })

  it.each([
    ['zh', 'cmn'],
    ['zh-CHS', 'cmn'],
    ['zh-CHT', 'cmn'],
    ['ja', 'jpn'],
    ['ko', 'kor'],
    ['en', 'en'],
    ['fr', 'en'],
    ['', 'en'],
  ])('the provider code %j maps to %j', (code, expected) => {
    expect(mapProviderLanguage(code)).toBe(expected)
  })
})

describe('paragraph builder: a pure function', () => {
  it('leaves its input as it was and gives the same output twice', () => {
    const input = [line('他说"今天天气很好,我们一起出去玩吧"。', 0), line(PROSE, 1), line('end.', 2)]
    const before = JSON.stringify(input)
    const first = buildParagraphs(input)
    expect(JSON.stringify(input)).toBe(before)
    expect(buildParagraphs(input)).toEqual(first)
  })

  it('counts characters as UTF-16 code units', () => {
    const built = buildParagraphs([line('𠀀𠀁 ok', 0)])
    expect(built.sumWordsCount).toBe(7)
    expect(built.maxLineWordsCount).toBe(7)
  })

  it('a line without corners falls back on its location box', () => {
    const records = [line(PROSE, 0), { ...line('short end.', 1), vertexes_location: [] as LineRecord['vertexes_location'] }]
    expect(breaks(records)).toEqual([false, true])
  })
})

/** `total` Chinese characters in four lines holding `runs` punctuation marks. */
function chineseLines(total: number, runs: number): LineRecord[] {
  const source = '我们今天讨论的问题是城市交通的发展方向以及公共交通如何更好地服务于市民的日常出行需要'
  let text = ''
  while (text.length < total) text += source
  const chars = text.slice(0, total).split('')
  for (let i = 1; i <= runs; i++) chars[Math.floor((i * total) / (runs + 1))] = '，'
  const joined = chars.join('')
  const per = total / 4
  return [0, 1, 2, 3].map((i) => line(joined.slice(i * per, (i + 1) * per), i, { charWidth: 20 }))
}
