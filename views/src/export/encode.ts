// The two text encodings of exported results: TXT (UTF-8 without a byte-order mark)
// and DOCX (one paragraph per line, in a fixed A4 layout). Both give Base64 for the
// save flow.
import { bytesToBase64 } from '@/transport/codec'

/** Base64 of the text's UTF-8 bytes; line breaks stay single line feeds. */
export function textToTxt(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text))
}

/** The layout of exported documents, in twips and half-points. */
export const DOCX_LAYOUT = {
  pageWidth: 11906,
  pageHeight: 16838,
  marginTopBottom: 1440,
  marginLeftRight: 1800,
  firstLineIndent: 480,
  lineSpacing: 312,
  fontSize: 24,
} as const

/**
 * Base64 of a DOCX document: the text split at line feeds (or the given paragraphs),
 * every piece one paragraph with one run, empty pieces included.
 */
export async function textToDocx(text: string | readonly string[]): Promise<string> {
  // The writer is loaded on first use, so windows that never export stay light.
  const { AlignmentType, Document, LineRuleType, Packer, PageOrientation, Paragraph, TextRun } = await import('docx')
  const pieces = typeof text === 'string' ? text.split('\n') : [...text]
  const document = new Document({
    sections: [
      {
        properties: {
          page: {
            size: { width: DOCX_LAYOUT.pageWidth, height: DOCX_LAYOUT.pageHeight, orientation: PageOrientation.PORTRAIT },
            margin: {
              top: DOCX_LAYOUT.marginTopBottom,
              bottom: DOCX_LAYOUT.marginTopBottom,
              left: DOCX_LAYOUT.marginLeftRight,
              right: DOCX_LAYOUT.marginLeftRight,
            },
          },
        },
        children: pieces.map(
          (piece) =>
            new Paragraph({
              alignment: AlignmentType.LEFT,
              indent: { firstLine: DOCX_LAYOUT.firstLineIndent },
              spacing: { line: DOCX_LAYOUT.lineSpacing, lineRule: LineRuleType.AUTO },
              children: [new TextRun({ text: piece, size: DOCX_LAYOUT.fontSize })],
            }),
        ),
      },
    ],
  })
  return Packer.toBase64String(document)
}
