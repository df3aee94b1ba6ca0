// Paragraph builder: 500 lines of a mixed Chinese, English, Japanese and Korean document
// as a provider returns them (no provider language codes, so every line is identified),
// built many times; prints the median time per call and lines per millisecond.
// Goal: at most 5 ms per call.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { VIEWS, buildViewModule } from '../../tests/e2e/views_bundle.mjs'

const LINES = 500
const RUNS = Number(process.env.RUNS ?? 300)
const GOAL_MS = 5

async function loadBuilder() {
  const code = await buildViewModule(join(VIEWS, 'src/recognition/paragraphs.ts'), { format: 'es', target: 'node20' })
  const dir = mkdtempSync(join(tmpdir(), 'lumecta-bench-paragraphs-'))
  try {
    writeFileSync(join(dir, 'paragraphs.mjs'), code)
    return await import(pathToFileURL(join(dir, 'paragraphs.mjs')).href)
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

const SENTENCES = {
  cmn: [
    '本季度公司营业收入同比增长百分之十二,主要得益于海外市场的持续拓展。',
    '会议决定在下个月启动新的产品研发计划,并成立专门的项目小组负责推进。',
    '为了提高服务质量,我们对客户反馈进行了系统的整理和分析。',
  ],
  eng: [
    'Revenue for the quarter rose twelve percent, driven mainly by growth in overseas markets.',
    'The board approved the new research programme and appointed a team to lead it.',
    'Customer feedback was collected and analysed to improve the quality of our service.',
  ],
  jpn: [
    '今四半期の売上高は前年同期比で十二パーセント増加し、海外市場の拡大が主な要因となりました。',
    '来月から新しい製品開発計画を開始し、専門のプロジェクトチームを設置します。',
  ],
  kor: [
    '이번 분기 매출은 해외 시장 확대에 힘입어 전년 대비 12퍼센트 증가했습니다.',
    '다음 달부터 새로운 제품 개발 계획을 시작하고 전담 팀을 구성할 예정입니다.',
  ],
}
const CHARS_PER_LINE = { cmn: 24, jpn: 24, kor: 30, eng: 64 }
const CHAR_WIDTH = { cmn: 22, jpn: 22, kor: 18, eng: 9 }

/** A document of paragraphs in rotating languages, cut into lines with their boxes. */
function documentLines(count) {
  const lines = []
  const languages = ['cmn', 'eng', 'jpn', 'kor', 'eng', 'cmn']
  let top = 40
  for (let p = 0; lines.length < count; p++) {
    const lang = languages[p % languages.length]
    const text = SENTENCES[lang].concat(SENTENCES[lang]).join(lang === 'eng' || lang === 'kor' ? ' ' : '')
    const per = CHARS_PER_LINE[lang]
    for (let start = 0; start < text.length && lines.length < count; start += per) {
      const words = text.slice(start, start + per).trim()
      const indent = start === 0 ? 2 * CHAR_WIDTH[lang] : 0
      const left = 60 + indent
      const width = words.length * CHAR_WIDTH[lang]
      lines.push({
        location: { left, top, width, height: 26 },
        words,
        vertexes_location: [
          { x: left, y: top },
          { x: left + width, y: top },
          { x: left + width, y: top + 26 },
          { x: left, y: top + 26 },
        ],
        breakReason: [],
      })
      top += 36
    }
    top += 20
  }
  return lines
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

const { buildParagraphs } = await loadBuilder()
const lines = documentLines(LINES)
// The first build identifies every line; later builds of the same result (every display
// rebuilds it) find the codes of its lines already known.
const coldStart = performance.now()
buildParagraphs(lines)
const coldMs = performance.now() - coldStart
for (let i = 0; i < 20; i++) buildParagraphs(lines)
// Wall time includes any wait for a core on a shared machine; the process's CPU time
// does not, so both are shown.
const wall = []
const cpu = []
let paragraphs = 0
for (let i = 0; i < RUNS; i++) {
  const startCpu = process.cpuUsage()
  const start = performance.now()
  paragraphs = buildParagraphs(lines).paragraphCount
  wall.push(performance.now() - start)
  const used = process.cpuUsage(startCpu)
  cpu.push((used.user + used.system) / 1000)
}
const wallMs = median(wall)
const cpuMs = median(cpu)
const verdict = (ms) => (ms <= GOAL_MS ? 'met' : 'NOT met')
console.log(`paragraph builder: ${LINES} mixed-language lines, ${paragraphs} paragraph ends, ${RUNS} runs (load average ${loadavg()[0].toFixed(1)})`)
console.log(`  median wall time ${wallMs.toFixed(3)} ms per call (goal <= ${GOAL_MS} ms): ${verdict(wallMs)}`)
console.log(`  median CPU time  ${cpuMs.toFixed(3)} ms per call (goal <= ${GOAL_MS} ms): ${verdict(cpuMs)}`)
console.log(`  first build of the result (every line identified): ${coldMs.toFixed(3)} ms wall`)
console.log(`  ${(LINES / wallMs).toFixed(1)} lines per millisecond (wall), ${(LINES / cpuMs).toFixed(1)} (CPU)`)
