// The measuring set: screen pictures of the kinds people recognise (application
// windows, documents, code, chats, notices, small print, region crops), each built
// as a page whose every visual line of text is one element (class `ln`), so the
// truth of a picture is the text of the elements it shows. Paragraphs are written
// as `wrap` blocks; the renderer splits them into one element per visual line
// after the browser has laid them out.
import { en, zh, ja, mixed, code } from './content.mjs'

const FONTS = {
  en: '"Noto Sans", "Liberation Sans", sans-serif',
  zh: '"Noto Sans CJK SC", "Noto Sans", sans-serif',
  ja: '"Noto Sans CJK JP", "Noto Sans", sans-serif',
  serif_en: '"Noto Serif", "Liberation Serif", serif',
  serif_zh: '"Noto Serif CJK SC", serif',
  serif_ja: '"Noto Serif CJK JP", serif',
  mono: '"DejaVu Sans Mono", "Noto Sans Mono", monospace',
}

const esc = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
const ln = (text, cls = '') => `<span class="ln ${cls}">${esc(text)}</span>`
const wrap = (text, cls = '') => `<div class="wrap ${cls}">${esc(text)}</div>`

const BASE = `
  * { box-sizing: border-box; margin: 0; padding: 0; }
  html, body { width: 100%; height: 100%; overflow: hidden; }
  .ln { white-space: nowrap; }
  .wrap .ln { display: block; }
  .dot { display: inline-block; width: 14px; height: 14px; border-radius: 50%; vertical-align: middle; }
`

function page(css, body) {
  return `<!doctype html><html><head><meta charset="utf-8"><style>${BASE}${css}</style></head><body>${body}</body></html>`
}

// A settings window: navigation column, rows of label and explanation with a
// switch, a list or a button, and the two buttons at the bottom.
export function settings(c, { font = FONTS.en, dark = false, size = 14, langLabel = 'English' } = {}) {
  const bg = dark ? '#1f2227' : '#ffffff', side = dark ? '#181a1f' : '#f3f4f6', fg = dark ? '#e6e6e6' : '#1d1d1f'
  const sub = dark ? '#9aa0a6' : '#6b7280', line = dark ? '#2d3139' : '#e5e7eb'
  const css = `
    body { font-family: ${font}; font-size: ${size}px; color: ${fg}; background: ${bg}; display: flex; }
    .side { width: 210px; background: ${side}; padding: 22px 12px; border-right: 1px solid ${line}; }
    .side .title { font-size: ${size + 4}px; font-weight: 700; padding: 0 10px 18px; display: block; }
    .side .item { display: block; padding: 8px 10px; border-radius: 6px; margin-bottom: 2px; }
    .side .on { background: #2563eb; color: #fff; }
    .main { flex: 1; padding: 26px 34px; }
    h1 { font-size: ${size + 8}px; font-weight: 600; margin-bottom: 18px; }
    .row { display: flex; align-items: center; padding: 13px 0; border-bottom: 1px solid ${line}; }
    .row .icon { width: 26px; height: 26px; border-radius: 6px; background: #93c5fd; margin-right: 14px; }
    .row .text { flex: 1; }
    .row .label { display: block; font-weight: 600; }
    .row .sub { display: block; color: ${sub}; font-size: ${size - 2}px; margin-top: 3px; }
    .switch { width: 40px; height: 22px; border-radius: 11px; background: #16a34a; position: relative; }
    .switch.off { background: ${dark ? '#4b5563' : '#d1d5db'}; }
    .switch::after { content: ''; position: absolute; top: 3px; left: 21px; width: 16px; height: 16px; border-radius: 50%; background: #fff; }
    .switch.off::after { left: 3px; }
    .select { border: 1px solid ${line}; border-radius: 6px; padding: 5px 28px 5px 10px; background: ${bg}; }
    .btn { display: inline-block; padding: 7px 16px; border-radius: 6px; background: #2563eb; color: #fff; font-weight: 600; }
    .btn.plain { background: transparent; color: ${fg}; border: 1px solid ${line}; }
    .foot { margin-top: 22px; display: flex; gap: 12px; justify-content: flex-end; }
  `
  const rows = c.settingsRows.map(([label, text], i) => {
    const control = i === 1 ? `<span class="select">${ln(langLabel)}</span>`
      : i === 2 ? `<span class="btn">${ln(c.buttons[2])}</span>`
        : `<div class="switch ${i % 3 === 0 ? '' : 'off'}"></div>`
    return `<div class="row"><div class="icon"></div><div class="text">${ln(label, 'label')}${ln(text, 'sub')}</div>${control}</div>`
  })
  const nav = c.settingsNav.map((item, i) => ln(item, `item ${i === 0 ? 'on' : ''}`)).join('')
  return page(css, `<div class="side">${ln(c.app, 'title')}${nav}</div>
    <div class="main"><h1>${ln(c.settingsNav[0])}</h1>${rows.join('')}
    <div class="foot"><span class="btn plain">${ln(c.buttons[1])}</span><span class="btn">${ln(c.buttons[0])}</span></div></div>`)
}

// A mail client: folders, the message list and the open message.
export function mail(c, { font = FONTS.en, size = 14, paragraphs = [] } = {}) {
  const css = `
    body { font-family: ${font}; font-size: ${size}px; color: #202124; background: #fff; display: flex; }
    .folders { width: 220px; background: #f6f8fc; padding: 18px 10px; }
    .folders .app { display: block; font-size: ${size + 6}px; font-weight: 700; padding: 0 12px 16px; color: #1a73e8; }
    .folders .f { display: flex; justify-content: space-between; padding: 7px 12px; border-radius: 16px; }
    .folders .f.on { background: #d3e3fd; font-weight: 700; }
    .list { width: 520px; border-right: 1px solid #e0e0e0; }
    .msg { padding: 11px 16px; border-bottom: 1px solid #eee; }
    .msg.on { background: #eef3fd; }
    .msg .top { display: flex; justify-content: space-between; }
    .msg .from { font-weight: 700; }
    .msg .time { color: #5f6368; font-size: ${size - 2}px; }
    .msg .subject { display: block; margin-top: 3px; }
    .msg .snippet { display: block; color: #5f6368; margin-top: 2px; font-size: ${size - 1}px; }
    .read { flex: 1; padding: 26px 34px; }
    .read h2 { font-size: ${size + 8}px; font-weight: 500; margin-bottom: 12px; }
    .read .meta { display: block; color: #5f6368; margin-bottom: 20px; }
    .read .wrap { line-height: 1.6; margin-bottom: 14px; max-width: 760px; }
  `
  const folders = c.nav.map((name, i) => `<div class="f ${i === 0 ? 'on' : ''}">${ln(name)}${i < 3 ? ln(String([12, 3, 1][i])) : ''}</div>`).join('')
  const list = c.mails.map(([from, subject, snippet, time], i) => `<div class="msg ${i === 0 ? 'on' : ''}">
    <div class="top">${ln(from, 'from')}${ln(time, 'time')}</div>${ln(subject, 'subject')}${ln(snippet, 'snippet')}</div>`).join('')
  const [from, subject, snippet] = c.mails[0]
  const body = [snippet, ...paragraphs].map((p) => wrap(p)).join('')
  return page(css, `<div class="folders">${ln(c.app, 'app')}${folders}</div><div class="list">${list}</div>
    <div class="read"><h2>${ln(subject)}</h2>${ln(from, 'meta')}${body}</div>`)
}

// A dashboard: a top bar, figures in cards, a notice and a table with status badges.
export function dashboard(c, { font = FONTS.en, size = 14, notice = 0 } = {}) {
  const css = `
    body { font-family: ${font}; font-size: ${size}px; color: #111827; background: #f3f4f6; }
    .bar { background: #111827; color: #f9fafb; padding: 12px 24px; display: flex; gap: 30px; align-items: center; }
    .bar .name { font-weight: 700; font-size: ${size + 3}px; }
    .bar .nav { color: #d1d5db; }
    .wrapper { padding: 22px 28px; }
    .cards { display: flex; gap: 18px; margin-bottom: 20px; }
    .card { flex: 1; background: #fff; border-radius: 10px; padding: 16px 18px; box-shadow: 0 1px 2px rgba(0,0,0,.08); }
    .card .k { display: block; color: #6b7280; }
    .card .v { display: block; font-size: ${size + 12}px; font-weight: 700; margin-top: 6px; }
    .notice { background: #fef3c7; color: #92400e; border: 1px solid #fcd34d; padding: 10px 14px; border-radius: 8px; margin-bottom: 18px; }
    table { width: 100%; border-collapse: collapse; background: #fff; border-radius: 10px; overflow: hidden; }
    th { text-align: left; background: #f9fafb; color: #374151; padding: 10px 14px; font-weight: 600; border-bottom: 1px solid #e5e7eb; }
    td { padding: 10px 14px; border-bottom: 1px solid #f0f0f0; }
    .badge { padding: 2px 9px; border-radius: 10px; font-size: ${size - 2}px; font-weight: 600; }
    .b0 { background: #dcfce7; color: #166534; } .b1 { background: #ffedd5; color: #9a3412; } .b2 { background: #e5e7eb; color: #374151; }
  `
  const navItems = c.settingsNav.slice(0, 4).map((n) => ln(n, 'nav')).join('')
  const cards = c.stats.map(([k, v]) => `<div class="card">${ln(k, 'k')}${ln(v, 'v')}</div>`).join('')
  const head = `<tr>${c.table.head.map((h) => `<th>${ln(h)}</th>`).join('')}</tr>`
  const badge = (cell) => (['Active', '在职'].includes(cell) ? 0 : ['On leave', '休假'].includes(cell) ? 1 : 2)
  const rows = c.table.rows.map((row) => `<tr>${row.map((cell, i) =>
    i < row.length - 1 ? `<td>${ln(cell)}</td>` : `<td><span class="badge b${badge(cell)}">${ln(cell)}</span></td>`).join('')}</tr>`).join('')
  return page(css, `<div class="bar">${ln(c.app, 'name')}${navItems}</div><div class="wrapper"><div class="cards">${cards}</div>
    <div class="notice">${ln(c.notices[notice])}</div><table>${head}${rows}</table></div>`)
}

// A document page: a heading, a line of details and paragraphs, in one column or two.
export function article(paragraphs, heading, { font = FONTS.en, size = 16, width = 760, columns = 1, meta = '', lineHeight = 1.7, pad = 40 } = {}) {
  const css = `
    body { font-family: ${font}; font-size: ${size}px; color: #222; background: #fff; padding: ${pad}px ${pad + 10}px; }
    h1 { font-size: ${Math.round(size * 1.7)}px; font-weight: 700; margin-bottom: 8px; }
    .meta { display: block; color: #777; font-size: ${size - 2}px; margin-bottom: 20px; }
    .cols { display: flex; gap: 48px; }
    .col { width: ${width}px; }
    .wrap { line-height: ${lineHeight}; margin-bottom: ${Math.round(size * 0.9)}px; }
  `
  const per = Math.ceil(paragraphs.length / columns)
  const cols = Array.from({ length: columns }, (_, i) => `<div class="col">${paragraphs.slice(i * per, (i + 1) * per).map((p) => wrap(p)).join('')}</div>`)
  return page(css, `<h1>${ln(heading)}</h1>${meta ? ln(meta, 'meta') : ''}<div class="cols">${cols.join('')}</div>`)
}

// A chat window: a header and bubbles, the user's own on the right in colour.
export function chat(messages, { font = FONTS.en, size = 15, title = 'Daniel', mine = '#22c55e', mineText = '#ffffff', theirs = '#ffffff', background = '#ededed', times = [] } = {}) {
  const css = `
    body { font-family: ${font}; font-size: ${size}px; background: ${background}; }
    .head { background: #f7f7f7; border-bottom: 1px solid #d6d6d6; padding: 14px 20px; font-weight: 600; font-size: ${size + 2}px; }
    .body { padding: 16px 22px; }
    .time { text-align: center; color: #9b9b9b; font-size: ${size - 3}px; margin: 10px 0; }
    .m { display: flex; margin: 10px 0; align-items: flex-start; }
    .m.me { justify-content: flex-end; }
    .avatar { width: 36px; height: 36px; border-radius: 6px; background: #7c9cbf; margin: 0 10px; flex: none; }
    .m.me .avatar { background: #c9a36b; order: 2; }
    .bubble { max-width: 420px; padding: 9px 13px; border-radius: 8px; background: ${theirs}; color: #111; line-height: 1.45; }
    .m.me .bubble { background: ${mine}; color: ${mineText}; }
  `
  const body = messages.map(([who, text], i) => `${times[i] ? `<div class="time">${ln(times[i])}</div>` : ''}
    <div class="m ${who === 'me' ? 'me' : ''}"><div class="avatar"></div><div class="bubble" data-crop="b${i}">${wrap(text)}</div></div>`).join('')
  return page(css, `<div class="head">${ln(title)}</div><div class="body">${body}</div>`)
}

const THEMES = {
  monokai: { bg: '#272822', fg: '#f8f8f2', gutter: '#90908a', kw: '#f92672', str: '#e6db74', com: '#88846f', num: '#ae81ff', fn: '#a6e22e', bar: '#1e1f1c', tab: '#34352f', status: '#414339' },
  onedark: { bg: '#282c34', fg: '#abb2bf', gutter: '#636d83', kw: '#c678dd', str: '#98c379', com: '#7f848e', num: '#d19a66', fn: '#61afef', bar: '#21252b', tab: '#282c34', status: '#21252b' },
  solarized: { bg: '#002b36', fg: '#93a1a1', gutter: '#586e75', kw: '#859900', str: '#2aa198', com: '#657b83', num: '#d33682', fn: '#268bd2', bar: '#073642', tab: '#002b36', status: '#073642' },
  githubdark: { bg: '#0d1117', fg: '#e6edf3', gutter: '#6e7681', kw: '#ff7b72', str: '#a5d6ff', com: '#8b949e', num: '#79c0ff', fn: '#d2a8ff', bar: '#010409', tab: '#0d1117', status: '#161b22' },
  light: { bg: '#ffffff', fg: '#24292f', gutter: '#8c959f', kw: '#cf222e', str: '#0a3069', com: '#6e7781', num: '#0550ae', fn: '#8250df', bar: '#f6f8fa', tab: '#ffffff', status: '#f6f8fa' },
}

const KEYWORDS = new Set(['import', 'from', 'def', 'return', 'if', 'not', 'with', 'as', 'class', 'export', 'async', 'function', 'await', 'const', 'for', 'of', 'throw', 'new', 'struct', 'int', 'bool', 'char', 'else', 'namespace', 'true', 'false', 'True', 'False', 'self'])

// Colours one source line: keywords, strings, comments and numbers in the theme's colours.
function highlight(line, theme) {
  const parts = line.match(/("[^"]*"|'[^']*'|`[^`]*`|#include|\/\/.*|#.*|\b\d+(?:\.\d+)?\b|\b[A-Za-z_]\w*\b|\s+|.)/g) ?? []
  return parts.map((part) => {
    let colour = null
    if (/^["'`]/.test(part)) colour = theme.str
    else if (part.startsWith('//') || (part.startsWith('#') && part !== '#include')) colour = theme.com
    else if (part === '#include' || KEYWORDS.has(part)) colour = theme.kw
    else if (/^\d/.test(part)) colour = theme.num
    return colour ? `<span style="color:${colour}">${esc(part)}</span>` : esc(part)
  }).join('')
}

// A code editor: tabs, line numbers, coloured source and a status bar.
export function editor(lines, { theme = 'monokai', size = 14, file = 'settings.py', tabs = ['main.py', 'README.md'], language = 'Python', numbers = true, lineHeight = 1.55 } = {}) {
  const t = THEMES[theme]
  const css = `
    body { font-family: ${FONTS.mono}; font-size: ${size}px; background: ${t.bg}; color: ${t.fg}; }
    .tabs { background: ${t.bar}; display: flex; font-family: ${FONTS.en}; font-size: ${size - 1}px; }
    .tab { padding: 9px 18px; color: ${t.gutter}; }
    .tab.on { background: ${t.tab}; color: ${t.fg}; }
    .code { padding: 10px 0; }
    .r { display: flex; line-height: ${lineHeight}; min-height: ${Math.round(size * lineHeight)}px; }
    .num { width: 56px; text-align: right; padding-right: 18px; color: ${t.gutter}; flex: none; }
    .src { white-space: pre; }
    .status { position: absolute; bottom: 0; left: 0; right: 0; background: ${t.status}; color: ${t.fg}; font-family: ${FONTS.en}; font-size: ${size - 2}px; padding: 4px 14px; display: flex; gap: 26px; }
  `
  const tabBar = [file, ...tabs].map((name, i) => `<div class="tab ${i === 0 ? 'on' : ''}">${ln(name)}</div>`).join('')
  const rows = lines.map((line, i) => {
    const num = numbers ? `<span class="num">${ln(String(i + 1))}</span>` : ''
    const src = line.trim() ? `<span class="ln src" data-text="${esc(line)}">${highlight(line, t)}</span>` : ''
    return `<div class="r" data-crop="c${i}">${num}${src}</div>`
  }).join('')
  const status = ['Ln 12, Col 5', 'Spaces: 4', 'UTF-8', language].map((s) => ln(s)).join('')
  return page(css, `<div class="tabs">${tabBar}</div><div class="code">${rows}</div><div class="status">${status}</div>`)
}

// A terminal: light monospaced text on a dark ground.
export function terminal(lines, { size = 14, bg = '#300a24', fg = '#eeeeec', prompt = '#8ae234' } = {}) {
  const css = `
    body { font-family: ${FONTS.mono}; font-size: ${size}px; background: ${bg}; color: ${fg}; padding: 12px 14px; }
    .r { line-height: 1.45; min-height: ${Math.round(size * 1.45)}px; white-space: pre; }
  `
  const rows = lines.map((line) => `<div class="r">${line.trim() ? `<span class="ln" style="${line.startsWith('$') ? `color:${prompt}` : ''}">${esc(line)}</span>` : ''}</div>`).join('')
  return page(css, rows)
}

// A file manager's details view.
export function files(list, head, { font = FONTS.en, size = 12, title = 'Documents', count = '' } = {}) {
  const css = `
    body { font-family: ${font}; font-size: ${size}px; color: #1f1f1f; background: #fff; }
    .bar { background: #f0f0f0; border-bottom: 1px solid #d9d9d9; padding: 8px 12px; display: flex; gap: 18px; }
    .path { display: block; padding: 6px 12px; color: #333; border-bottom: 1px solid #eee; }
    table { border-collapse: collapse; width: 100%; }
    th { text-align: left; font-weight: 400; color: #555; padding: 5px 12px; border-bottom: 1px solid #e5e5e5; }
    td { padding: 4px 12px; }
    tr:nth-child(even) td { background: #f7f9fc; }
    .status { position: absolute; bottom: 0; left: 0; right: 0; padding: 4px 12px; background: #f0f0f0; border-top: 1px solid #d9d9d9; }
  `
  const rows = list.map((row) => `<tr>${row.map((cell) => `<td>${ln(cell)}</td>`).join('')}</tr>`).join('')
  return page(css, `<div class="bar">${head.tools.map((t) => ln(t)).join('')}</div>${ln(title, 'path')}
    <table><tr>${head.columns.map((h) => `<th>${ln(h)}</th>`).join('')}</tr>${rows}</table>${count ? `<div class="status">${ln(count)}</div>` : ''}`)
}

// Notices and buttons on coloured grounds, under a gradient header.
export function notices(c, { font = FONTS.en, size = 15, title = '', subtitle = '' } = {}) {
  const css = `
    body { font-family: ${font}; font-size: ${size}px; background: #fff; }
    .hero { background: linear-gradient(90deg, #4f46e5, #06b6d4); color: #fff; padding: 30px 40px; }
    .hero .t { display: block; font-size: ${size + 13}px; font-weight: 700; }
    .hero .s { display: block; margin-top: 6px; opacity: .92; }
    .box { padding: 24px 40px; }
    .n { padding: 11px 16px; border-radius: 8px; margin-bottom: 12px; }
    .n0 { background: #16a34a; color: #fff; } .n1 { background: #dc2626; color: #fff; } .n2 { background: #b91c1c; color: #fff; }
    .n3 { background: #2563eb; color: #fff; } .n4 { background: #facc15; color: #422006; }
    .btns { display: flex; gap: 12px; flex-wrap: wrap; margin-top: 18px; }
    .b { padding: 9px 18px; border-radius: 6px; font-weight: 600; color: #fff; }
    .b0 { background: #2563eb; } .b1 { background: #6b7280; } .b2 { background: #dc2626; } .b3 { background: #059669; }
    .b4 { background: #7c3aed; } .b5 { background: #ea580c; } .b6 { background: #0f172a; } .b7 { background: #db2777; }
  `
  const list = c.notices.map((text, i) => `<div class="n n${i % 5}" data-crop="n${i}">${ln(text)}</div>`).join('')
  const btns = c.buttons.map((text, i) => `<span class="b b${i % 8}" data-crop="btn${i}">${ln(text)}</span>`).join('')
  return page(css, `<div class="hero">${ln(title, 't')}${ln(subtitle, 's')}</div><div class="box">${list}<div class="btns">${btns}</div></div>`)
}

// The table columns of the file views.
const FILE_HEAD = {
  en: { tools: ['New folder', 'Upload', 'Share', 'Sort by name'], columns: ['Name', 'Size', 'Type', 'Modified'] },
  zh: { tools: ['新建文件夹', '上传', '共享', '按名称排序'], columns: ['名称', '大小', '类型', '修改日期'] },
}

const MIXED_UI = {
  ...zh,
  app: 'DevHub 控制台',
  settingsNav: ['通用 General', '账号 Account', 'API', 'Webhook', '安全 Security', '账单 Billing', '关于 About'],
  settingsRows: mixed.ui,
  buttons: ['保存 Save', '取消', '立即检查 Check', '退出登录', '导出 Export', '重试 Retry'],
}

const EN_PARAS = en.paragraphs, ZH_PARAS = zh.paragraphs, JA_PARAS = ja.paragraphs

// Every picture of the set. `view` is the page's size in CSS pixels, `scale` the
// screen's scale factor; `crop` cuts the picture to the lines of one marked group
// (or of the elements a selector finds) with a margin in CSS pixels.
export const PICTURES = [
  // Application windows in English.
  { name: 'ui_en_settings', category: 'ui_en', locale: 'en', view: [900, 640], scale: 1, html: () => settings(en) },
  { name: 'ui_en_settings_150', category: 'ui_en', locale: 'en', view: [900, 640], scale: 1.5, html: () => settings(en) },
  { name: 'ui_en_mail_screen', category: 'ui_en', locale: 'en', view: [1920, 1080], scale: 1, html: () => mail(en, { paragraphs: EN_PARAS.slice(0, 3) }) },
  { name: 'ui_en_dashboard', category: 'ui_en', locale: 'en', view: [1280, 760], scale: 1, html: () => dashboard(en) },
  { name: 'ui_en_dashboard_screen_150', category: 'ui_en', locale: 'en', view: [1920, 1080], scale: 1.5, html: () => dashboard(en, { size: 15, notice: 3 }) },
  { name: 'ui_en_files_150', category: 'ui_en', locale: 'en', view: [900, 520], scale: 1.5, html: () => files(en.files, FILE_HEAD.en, { size: 14, count: '10 items' }) },
  // Application windows in Chinese.
  { name: 'ui_zh_settings', category: 'ui_zh', locale: 'zh', view: [900, 640], scale: 1, html: () => settings(zh, { font: FONTS.zh, langLabel: '简体中文' }) },
  { name: 'ui_zh_settings_150', category: 'ui_zh', locale: 'zh', view: [900, 640], scale: 1.5, html: () => settings(zh, { font: FONTS.zh, langLabel: '简体中文' }) },
  { name: 'ui_zh_mail_screen', category: 'ui_zh', locale: 'zh', view: [1920, 1080], scale: 1, html: () => mail(zh, { font: FONTS.zh, paragraphs: ZH_PARAS.slice(0, 3) }) },
  { name: 'ui_zh_dashboard', category: 'ui_zh', locale: 'zh', view: [1280, 760], scale: 1, html: () => dashboard(zh, { font: FONTS.zh }) },
  { name: 'ui_zh_dashboard_screen_150', category: 'ui_zh', locale: 'zh', view: [1280, 720], scale: 1.5, html: () => dashboard(zh, { font: FONTS.zh, notice: 1 }) },
  { name: 'ui_zh_files', category: 'ui_zh', locale: 'zh', view: [860, 420], scale: 1, html: () => files(zh.files, FILE_HEAD.zh, { font: FONTS.zh, size: 14, title: '文档', count: '共 8 项' }) },
  // Documents in English.
  { name: 'doc_en_article', category: 'doc_en', locale: 'en', view: [900, 1000], scale: 1, html: () => article(EN_PARAS.slice(0, 4), en.headings[2], { meta: 'Updated 12 March 2024 · 6 min read' }) },
  { name: 'doc_en_article_150', category: 'doc_en', locale: 'en', view: [820, 700], scale: 1.5, html: () => article(EN_PARAS.slice(4, 7), en.headings[0], { width: 700, meta: 'Version 2.3.0' }) },
  { name: 'doc_en_two_columns_screen', category: 'doc_en', locale: 'en', view: [1920, 1080], scale: 1, html: () => article(EN_PARAS, en.headings[4], { columns: 2, width: 820, size: 17 }) },
  { name: 'doc_en_serif', category: 'doc_en', locale: 'en', view: [860, 900], scale: 1, html: () => article(EN_PARAS.slice(3, 7), en.headings[5], { font: FONTS.serif_en, size: 17 }) },
  { name: 'doc_en_help_150', category: 'doc_en', locale: 'en', view: [760, 620], scale: 1.5, html: () => article(EN_PARAS.slice(5, 8), en.headings[3], { width: 660, size: 15 }) },
  // Documents in Chinese.
  { name: 'doc_zh_article', category: 'doc_zh', locale: 'zh', view: [900, 900], scale: 1, html: () => article(ZH_PARAS.slice(0, 4), zh.headings[2], { font: FONTS.zh, meta: '更新于 2024 年 3 月 12 日' }) },
  { name: 'doc_zh_article_150', category: 'doc_zh', locale: 'zh', view: [820, 640], scale: 1.5, html: () => article(ZH_PARAS.slice(4, 7), zh.headings[0], { font: FONTS.zh, width: 700 }) },
  { name: 'doc_zh_two_columns_screen', category: 'doc_zh', locale: 'zh', view: [1920, 1080], scale: 1, html: () => article(ZH_PARAS, zh.headings[4], { font: FONTS.zh, columns: 2, width: 820, size: 17 }) },
  { name: 'doc_zh_serif', category: 'doc_zh', locale: 'zh', view: [860, 820], scale: 1, html: () => article(ZH_PARAS.slice(3, 8), zh.headings[5], { font: FONTS.serif_zh, size: 17 }) },
  { name: 'doc_zh_help_150', category: 'doc_zh', locale: 'zh', view: [760, 600], scale: 1.5, html: () => article(ZH_PARAS.slice(5, 8), zh.headings[3], { font: FONTS.zh, width: 660, size: 15 }) },
  // Chinese text with English words and numbers.
  { name: 'mixed_article', category: 'mixed', locale: 'zh', view: [900, 820], scale: 1, html: () => article(mixed.paragraphs.slice(0, 4), mixed.headings[0], { font: FONTS.zh }) },
  { name: 'mixed_article_150', category: 'mixed', locale: 'zh', view: [820, 700], scale: 1.5, html: () => article(mixed.paragraphs.slice(4, 8), mixed.headings[2], { font: FONTS.zh, width: 700 }) },
  { name: 'mixed_settings', category: 'mixed', locale: 'zh', view: [900, 600], scale: 1, html: () => settings(MIXED_UI, { font: FONTS.zh, langLabel: '简体中文 Chinese' }) },
  { name: 'mixed_chat', category: 'mixed', locale: 'zh', view: [640, 520], scale: 1, html: () => chat(mixed.chat, { font: FONTS.zh, title: 'Kevin 王', times: ['14:02'] }) },
  { name: 'mixed_two_columns_screen', category: 'mixed', locale: 'zh', view: [1920, 1080], scale: 1, html: () => article(mixed.paragraphs, mixed.headings[1], { font: FONTS.zh, columns: 2, width: 820, size: 17 }) },
  { name: 'mixed_dashboard_150', category: 'mixed', locale: 'zh', view: [1100, 640], scale: 1.5, html: () => settings(MIXED_UI, { font: FONTS.zh, dark: true, langLabel: 'English' }) },
  // Japanese.
  { name: 'ja_article', category: 'ja', locale: 'ja', view: [900, 900], scale: 1, html: () => article(JA_PARAS.slice(0, 3), ja.headings[2], { font: FONTS.ja }) },
  { name: 'ja_article_150', category: 'ja', locale: 'ja', view: [820, 640], scale: 1.5, html: () => article(JA_PARAS.slice(3, 5), ja.headings[0], { font: FONTS.ja, width: 700 }) },
  { name: 'ja_settings', category: 'ja', locale: 'ja', view: [900, 600], scale: 1, html: () => settings(ja, { font: FONTS.ja, langLabel: '日本語' }) },
  { name: 'ja_chat', category: 'ja', locale: 'ja', view: [640, 560], scale: 1, html: () => chat(ja.chat, { font: FONTS.ja, title: '田中さん', mine: '#95ec69', mineText: '#111111' }) },
  { name: 'ja_two_columns_screen', category: 'ja', locale: 'ja', view: [1920, 1080], scale: 1, html: () => article(JA_PARAS, ja.headings[3], { font: FONTS.ja, columns: 2, width: 820, size: 17 }) },
  { name: 'ja_serif', category: 'ja', locale: 'ja', view: [860, 760], scale: 1, html: () => article(JA_PARAS.slice(2, 6), ja.headings[1], { font: FONTS.serif_ja, size: 17 }) },
  // Code in editors and a terminal.
  { name: 'code_python_monokai', category: 'code', locale: 'en', view: [900, 760], scale: 1, html: () => editor(code.python, { theme: 'monokai' }) },
  { name: 'code_js_onedark_150', category: 'code', locale: 'en', view: [820, 620], scale: 1.5, html: () => editor(code.js, { theme: 'onedark', file: 'users.js', language: 'JavaScript' }) },
  { name: 'code_cpp_solarized', category: 'code', locale: 'en', view: [820, 760], scale: 1, html: () => editor(code.cpp, { theme: 'solarized', file: 'words.cpp', language: 'C++', size: 13 }) },
  { name: 'code_terminal', category: 'code', locale: 'en', view: [820, 420], scale: 1, html: () => terminal(code.shell) },
  { name: 'code_editor_screen', category: 'code', locale: 'en', view: [1920, 1080], scale: 1, html: () => editor([...code.python, '', ...code.js], { theme: 'githubdark', size: 15 }) },
  { name: 'code_light_150', category: 'code', locale: 'en', view: [820, 620], scale: 1.5, html: () => editor(code.cpp, { theme: 'light', file: 'words.cpp', language: 'C++' }) },
  // Small print: 12 px text at a scale of 100 %.
  { name: 'small_files_en', category: 'small', locale: 'en', view: [760, 330], scale: 1, html: () => files(en.files, FILE_HEAD.en, { size: 12, count: '10 items, 1.6 GB' }) },
  { name: 'small_files_zh', category: 'small', locale: 'zh', view: [700, 300], scale: 1, html: () => files(zh.files, FILE_HEAD.zh, { font: FONTS.zh, size: 12, title: '文档', count: '共 8 项' }) },
  { name: 'small_mail_en', category: 'small', locale: 'en', view: [1280, 620], scale: 1, html: () => mail(en, { size: 12, paragraphs: EN_PARAS.slice(1, 3) }) },
  { name: 'small_article_en', category: 'small', locale: 'en', view: [700, 560], scale: 1, html: () => article(EN_PARAS.slice(0, 4), en.headings[1], { size: 12, width: 600, pad: 20 }) },
  { name: 'small_dashboard_en', category: 'small', locale: 'en', view: [1000, 520], scale: 1, html: () => dashboard(en, { size: 12, notice: 4 }) },
  { name: 'small_article_zh', category: 'small', locale: 'zh', view: [700, 520], scale: 1, html: () => article(ZH_PARAS.slice(0, 4), zh.headings[1], { font: FONTS.zh, size: 12, width: 600, pad: 20 }) },
  // Light text on coloured, dark and gradient grounds.
  { name: 'colour_notices_en', category: 'colour', locale: 'en', view: [900, 560], scale: 1, html: () => notices(en, { title: 'Welcome back, Maria', subtitle: 'Here is what happened while you were away' }) },
  { name: 'colour_notices_zh', category: 'colour', locale: 'zh', view: [900, 560], scale: 1, html: () => notices(zh, { font: FONTS.zh, title: '欢迎回来，王芳', subtitle: '以下是你离开期间发生的事情' }) },
  { name: 'colour_chat_en', category: 'colour', locale: 'en', view: [640, 540], scale: 1, html: () => chat(en.chat, { title: 'Daniel Okafor', mine: '#0b84ff', background: '#ffffff', theirs: '#e9e9eb', times: ['Today 08:14'] }) },
  { name: 'colour_chat_zh_150', category: 'colour', locale: 'zh', view: [600, 560], scale: 1.5, html: () => chat(zh.chat, { font: FONTS.zh, title: '李明', times: ['上午 8:14'] }) },
  { name: 'colour_dark_settings_en', category: 'colour', locale: 'en', view: [900, 640], scale: 1, html: () => settings(en, { dark: true }) },
  { name: 'colour_dark_settings_zh', category: 'colour', locale: 'zh', view: [900, 640], scale: 1, html: () => settings(zh, { font: FONTS.zh, dark: true, langLabel: '简体中文' }) },
  // Region crops cut close to the text (a pixel of margin).
  { name: 'crop_tight_para_en', category: 'crop_tight', locale: 'en', view: [900, 1000], scale: 1, html: () => article(EN_PARAS.slice(0, 4), en.headings[2]), crop: { select: '.col .wrap:nth-child(2)', margin: 1 } },
  { name: 'crop_tight_para_zh', category: 'crop_tight', locale: 'zh', view: [900, 900], scale: 1, html: () => article(ZH_PARAS.slice(0, 4), zh.headings[2], { font: FONTS.zh }), crop: { select: '.col .wrap:nth-child(3)', margin: 1 } },
  { name: 'crop_tight_button', category: 'crop_tight', locale: 'en', view: [900, 560], scale: 1, html: () => notices(en, { title: 'Welcome back', subtitle: 'Overview' }), crop: { group: 'btn0', margin: 0 } },
  { name: 'crop_tight_code', category: 'crop_tight', locale: 'en', view: [900, 760], scale: 1, html: () => editor(code.python, { theme: 'onedark', numbers: false }), crop: { groups: ['c4', 'c5', 'c6', 'c7'], margin: 1 } },
  { name: 'crop_tight_ja', category: 'crop_tight', locale: 'ja', view: [900, 900], scale: 1, html: () => article(JA_PARAS.slice(0, 3), ja.headings[2], { font: FONTS.ja }), crop: { select: '.col .wrap:nth-child(2)', margin: 1 } },
  { name: 'crop_tight_notice_zh', category: 'crop_tight', locale: 'zh', view: [900, 560], scale: 1, html: () => notices(zh, { font: FONTS.zh, title: '欢迎', subtitle: '概览' }), crop: { group: 'n1', margin: 1 } },
  { name: 'crop_tight_bubble_zh', category: 'crop_tight', locale: 'zh', view: [640, 560], scale: 1, html: () => chat(zh.chat, { font: FONTS.zh, title: '李明' }), crop: { group: 'b2', margin: 0 } },
  { name: 'crop_tight_table_en', category: 'crop_tight', locale: 'en', view: [1280, 760], scale: 1, html: () => dashboard(en), crop: { select: 'tr:nth-child(3)', margin: 1 } },
  // Region crops with room around the text, as a hurried selection leaves it.
  { name: 'crop_loose_para_en', category: 'crop_loose', locale: 'en', view: [900, 1000], scale: 1, html: () => article(EN_PARAS.slice(0, 4), en.headings[2]), crop: { select: '.col .wrap:nth-child(3)', margin: 30 } },
  { name: 'crop_loose_para_zh', category: 'crop_loose', locale: 'zh', view: [900, 900], scale: 1, html: () => article(ZH_PARAS.slice(0, 4), zh.headings[2], { font: FONTS.zh }), crop: { select: '.col .wrap:nth-child(2)', margin: 30 } },
  { name: 'crop_loose_mixed_150', category: 'crop_loose', locale: 'zh', view: [820, 700], scale: 1.5, html: () => article(mixed.paragraphs.slice(4, 8), mixed.headings[2], { font: FONTS.zh, width: 700 }), crop: { select: '.col .wrap:nth-child(1), .col .wrap:nth-child(2)', margin: 24 } },
  { name: 'crop_loose_settings_en', category: 'crop_loose', locale: 'en', view: [900, 640], scale: 1, html: () => settings(en), crop: { select: '.row:nth-child(3) .text, .row:nth-child(4) .text, .row:nth-child(5) .text', margin: 26 } },
  { name: 'crop_loose_code', category: 'crop_loose', locale: 'en', view: [820, 760], scale: 1, html: () => editor(code.cpp, { theme: 'githubdark' }), crop: { groups: ['c10', 'c11', 'c12', 'c13', 'c14', 'c15', 'c16', 'c17'], margin: 36 } },
  { name: 'crop_loose_ja_150', category: 'crop_loose', locale: 'ja', view: [820, 640], scale: 1.5, html: () => article(JA_PARAS.slice(3, 5), ja.headings[0], { font: FONTS.ja, width: 700 }), crop: { select: '.col .wrap:nth-child(1)', margin: 30 } },
]
