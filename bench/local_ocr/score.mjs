// Scores recognition answers against the measuring set's truth and prints the table.
//
//   node score.mjs SET_DIR/manifest.json RESULTS.json
//
// Character error rate = edit distance / length of the truth, after NFKC, with
// runs of white space made one blank and blanks beside CJK characters dropped (CJK
// text has none, and whether a reader puts one between Chinese and a Latin word says
// nothing of what it read). Two orders:
//   - reading order: the answer's lines as the recognizer gives them, against the
//     truth's lines in reading order;
//   - only what was read: the answer's lines first put in the truth's order (each
//     line where the truth line its box overlaps most stands), so only misread,
//     missed and invented text counts.
// Each picture's rate is capped at 100 %; a category's rate is its pictures' mean.
import { readFileSync } from 'node:fs'

const CJK = '\\u2e80-\\u2fdf\\u3000-\\u303f\\u3040-\\u30ff\\u3100-\\u31ff\\u3400-\\u4dbf\\u4e00-\\u9fff\\uf900-\\ufaff\\ufe30-\\ufe4f\\uff00-\\uffef'
const BLANK_BEFORE_CJK = new RegExp(` (?=[${CJK}])`, 'g')
const BLANK_AFTER_CJK = new RegExp(`(?<=[${CJK}]) `, 'g')

export function normalise(text) {
  return text.normalize('NFKC').replace(/\s+/g, ' ').trim().replace(BLANK_BEFORE_CJK, '').replace(BLANK_AFTER_CJK, '')
}

export function editDistance(a, b) {
  const x = Array.from(a), y = Array.from(b)
  if (x.length === 0) return y.length
  let previous = Array.from({ length: y.length + 1 }, (_, j) => j)
  let current = new Array(y.length + 1)
  for (let i = 1; i <= x.length; i++) {
    current[0] = i
    for (let j = 1; j <= y.length; j++) {
      const cost = x[i - 1] === y[j - 1] ? 0 : 1
      current[j] = Math.min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost)
    }
    ;[previous, current] = [current, previous]
  }
  return previous[y.length]
}

function errorRate(read, truth) {
  const t = normalise(truth), r = normalise(read)
  if (t.length === 0) return r.length === 0 ? 0 : 1
  return Math.min(1, editDistance(r, t) / Array.from(t).length)
}

function overlap([ax, ay, aw, ah], [bx, by, bw, bh]) {
  return Math.max(0, Math.min(ax + aw, bx + bw) - Math.max(ax, bx)) * Math.max(0, Math.min(ay + ah, by + bh) - Math.max(ay, by))
}

/** The answer's lines in the truth's order: by the truth line each overlaps most (else the nearest). */
export function inTruthOrder(answerLines, truthLines) {
  const placed = answerLines.map((line, index) => {
    const [[x, y], [w, h]] = line.boundingBox
    const box = [x, y, w, h]
    let best = -1, bestArea = 0
    truthLines.forEach((truth, i) => {
      const area = overlap(box, truth.box)
      if (area > bestArea) { best = i; bestArea = area }
    })
    if (best < 0) {
      let bestDistance = Infinity
      truthLines.forEach((truth, i) => {
        const d = Math.hypot(x + w / 2 - (truth.box[0] + truth.box[2] / 2), y + h / 2 - (truth.box[1] + truth.box[3] / 2))
        if (d < bestDistance) { best = i; bestDistance = d }
      })
    }
    return { line, index, at: best }
  })
  placed.sort((a, b) => a.at - b.at || a.index - b.index)
  return placed.map((p) => p.line)
}

export function scorePicture(picture, answer) {
  const truth = picture.lines.map((l) => l.text).join(' ')
  const lines = answer?.lines ?? []
  return {
    readingOrder: errorRate(lines.map((l) => l.text).join(' '), truth),
    onlyRead: errorRate(inTruthOrder(lines, picture.lines).map((l) => l.text).join(' '), truth),
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0
}
const mean = (values) => values.reduce((a, b) => a + b, 0) / Math.max(1, values.length)
const percent = (value) => `${(100 * value).toFixed(1)} %`.padStart(8)

function main() {
  const [manifestPath, resultsPath] = process.argv.slice(2)
  const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'))
  const results = new Map(JSON.parse(readFileSync(resultsPath, 'utf8')).map((r) => [r.name, r]))
  const rows = manifest.map((picture) => {
    const result = results.get(picture.name)
    if (!result) throw new Error(`no result for ${picture.name}`)
    if (result.error) console.log(`  ${picture.name}: ${result.error}`)
    return { picture, ms: result.ms, ...scorePicture(picture, result.answer) }
  })
  if (process.env.SCORE_DETAIL) {
    for (const r of rows) console.log(`  ${r.picture.name.padEnd(30)} ${percent(r.readingOrder)} ${percent(r.onlyRead)} ${r.ms.toFixed(0).padStart(7)} ms`)
  }
  const line = (label, group) => console.log(
    `  ${label.padEnd(24)} ${String(group.length).padStart(3)}  ${percent(mean(group.map((r) => r.readingOrder)))}  ${percent(mean(group.map((r) => r.onlyRead)))}  ${median(group.map((r) => r.ms)).toFixed(0).padStart(7)} ms`)
  console.log(`  ${'category'.padEnd(24)} pics  reading order  only what was read  median`)
  const categories = [...new Set(manifest.map((p) => p.category))]
  for (const category of categories) line(category, rows.filter((r) => r.picture.category === category))
  line('all in Japanese', rows.filter((r) => r.picture.locale === 'ja'))
  line('all', rows)

  const all = rows
  const japanese = rows.filter((r) => r.picture.locale === 'ja')
  const firstJapanese = japanese[0]
  const goals = [
    ['only what was read, all pictures', mean(all.map((r) => r.onlyRead)), 0.08],
    ['reading order, all pictures', mean(all.map((r) => r.readingOrder)), 0.12],
    ['Japanese, only what was read', mean(japanese.map((r) => r.onlyRead)), 0.15],
    ['Japanese, reading order', mean(japanese.map((r) => r.readingOrder)), 0.15],
  ]
  console.log('  goals')
  for (const [name, value, goal] of goals)
    console.log(`    ${name.padEnd(36)} ${percent(value)}  goal <= ${(100 * goal).toFixed(0)} %: ${value <= goal ? 'met' : 'NOT met'}`)
  const medianMs = median(all.map((r) => r.ms))
  console.log(`    ${'median per picture'.padEnd(36)} ${medianMs.toFixed(0).padStart(6)} ms  goal <= 600 ms: ${medianMs <= 600 ? 'met' : 'NOT met'}`)
  const first = all[0].ms
  console.log(`    ${`first call (${all[0].picture.name})`.padEnd(36)} ${first.toFixed(0).padStart(6)} ms  goal <= 1500 ms: ${first <= 1500 ? 'met' : 'NOT met'}`)
  if (firstJapanese)
    console.log(`    ${`first Japanese call (${firstJapanese.picture.name})`.padEnd(36)} ${firstJapanese.ms.toFixed(0).padStart(6)} ms  (loads the Japanese engine)`)
}

if (import.meta.url === `file://${process.argv[1]}`) main()
