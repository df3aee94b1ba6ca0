// The result viewer's text: line records rendered as paragraphs for the rich-text
// panel, and the panel's content turned back into plain text for copy and export.
import { decode } from 'html-entities'
import { paragraphTexts } from '@/recognition/paragraphs'

/** The fields of a line record the rendering reads, after the paragraph builder ran. */
export interface RenderLine {
  words: string
  break?: boolean
  separator?: string
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#039;' }

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c])
}

/**
 * One picture's text as paragraphs for the panel: the paragraph builder's paragraphs,
 * escaped for display; an empty paragraph still takes a line in the editor.
 */
export function paragraphsHtml(lines: readonly RenderLine[]): string {
  return paragraphTexts(lines)
    .map((text) => `<p>${text === '' ? '<br>' : escapeHtml(text)}</p>`)
    .join('')
}

/** The marker between the texts of two pictures in the combined view. */
export const PAGE_BREAK_HTML = '<hr class="page-break">'

/** The texts of several pictures, in the given order, with a page-break marker between them. */
export function combinedHtml(texts: readonly string[]): string {
  return texts.join(PAGE_BREAK_HTML)
}

/**
 * The plain text of the panel: every paragraph followed by one line break, markup
 * removed and character entities decoded. A page-break marker reads as an empty line.
 */
export function plainText(html: string): string {
  const blocks = html.match(/<(p|h[1-6]|li|pre|blockquote)\b[^>]*>[\s\S]*?<\/\1>|<hr\b[^>]*>/gi) ?? []
  let text = ''
  for (const block of blocks) {
    if (/^<hr\b/i.test(block)) {
      text += '\n'
      continue
    }
    const inner = block
      .replace(/^<[^>]+>/, '')
      .replace(/<\/[^>]+>$/, '')
      .replace(/<br\s*\/?>/gi, '')
      .replace(/<[^>]*>/g, '')
    text += decode(inner) + '\n'
  }
  return text
}

/** True when the plain text has nothing but line breaks and white space. */
export function isBlank(text: string): boolean {
  return text.trim() === ''
}
