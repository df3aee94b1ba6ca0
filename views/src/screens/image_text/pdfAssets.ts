// The data pdf.js loads on demand, served from the embedded bundle instead of the
// network: the character maps of CJK fonts that PDFs name without embedding them, the
// standard fonts, and the image decoders for JBIG2 and JPEG 2000 scans.
type UrlLoaders = Record<string, () => Promise<string>>

const CMAPS = import.meta.glob('/node_modules/pdfjs-dist/cmaps/*.bcmap', { query: '?url', import: 'default' }) as UrlLoaders
const FONTS = import.meta.glob('/node_modules/pdfjs-dist/standard_fonts/*.{pfb,ttf}', { query: '?url', import: 'default' }) as UrlLoaders
const WASM = import.meta.glob('/node_modules/pdfjs-dist/wasm/*.{wasm,js}', { query: '?url', import: 'default' }) as UrlLoaders

const FOLDERS: Record<string, [string, UrlLoaders]> = {
  cMapUrl: ['cmaps', CMAPS],
  standardFontDataUrl: ['standard_fonts', FONTS],
  wasmUrl: ['wasm', WASM],
}

/** Placeholder bases: pdf.js asks only for file names, which the factory below maps. */
export const BUNDLED_DATA = {
  cMapUrl: 'bundle:cmaps/',
  cMapPacked: true,
  standardFontDataUrl: 'bundle:standard_fonts/',
  wasmUrl: 'bundle:wasm/',
  useWorkerFetch: false,
}

/** Hands pdf.js the bytes of one bundled data file by its file name. */
export class BundledDataFactory {
  async fetch({ kind, filename }: { kind: string; filename: string }): Promise<Uint8Array> {
    const folder = FOLDERS[kind]
    const load = folder?.[1][`/node_modules/pdfjs-dist/${folder[0]}/${filename}`]
    if (!load) throw new Error(`Unable to load ${kind} data: ${filename}`)
    const response = await fetch(await load())
    if (!response.ok) throw new Error(`Unable to load ${kind} data: ${filename}`)
    return new Uint8Array(await response.arrayBuffer())
  }
}
