// The build check that keeps heavy libraries out of what a window loads at start: a
// library reached through static imports from the entry or from a window's first view
// counts, one behind a dynamic import or an address import does not.
import { describe, expect, it } from 'vitest'
import { heavyPackagesAtStart, type BundleChunk } from '../../build/startup_bundles'

const VIEW = 'screens/quick/QuickView.vue'
const chunk = (fileName: string, moduleIds: string[], imports: string[] = [], extra: Partial<BundleChunk> = {}): BundleChunk => ({
  fileName,
  isEntry: false,
  facadeModuleId: null,
  imports,
  moduleIds,
  ...extra,
})
const entry = (imports: string[] = [], moduleIds: string[] = ['/app/src/main.ts']) => chunk('index.js', moduleIds, imports, { isEntry: true })
const view = (imports: string[] = [], moduleIds: string[] = []) =>
  chunk('QuickView.js', ['/app/src/screens/quick/QuickView.vue', ...moduleIds], imports, { facadeModuleId: `/app/src/${VIEW}` })
const nm = (path: string) => `/app/node_modules/${path}`

describe('heavy packages at a window start', () => {
  it.each<[string, BundleChunk[], string[]]>([
    ['a light bundle has none', [entry(), view()], []],
    ['a package inside the entry chunk', [entry([], ['/app/src/main.ts', nm('quill/quill.js')]), view()], ['quill']],
    ['a package in a chunk the view imports statically, two steps away', [entry(), view(['shared.js']), chunk('shared.js', [], ['editor.js']), chunk('editor.js', [nm('quill/core.js')])], ['quill']],
    ['a scoped package by its scope', [entry(), view([], [nm('@tensorflow/tfjs-core/dist/index.js')])], ['@tensorflow']],
    ['a package only a dynamic import reaches', [entry(), view(), chunk('pdf.js', [nm('pdfjs-dist/build/pdf.mjs')])], []],
    ["another window's view does not count", [entry(), view(), chunk('Table.js', [nm('exceljs/dist/exceljs.min.js')], [], { facadeModuleId: '/app/src/screens/table/TableView.vue' })], []],
    ['the address of a file of the package loads nothing of it', [entry(), view([], [nm('pdfjs-dist/build/pdf.worker.min.mjs?url')])], []],
    ['a package whose name only begins like a heavy one', [entry(), view([], [nm('katex-lite/index.js'), nm('quilljs-helpers/x.js')])], []],
    ['several at once, named once each', [entry([], [nm('katex/katex.mjs'), nm('katex/contrib.mjs')]), view([], [nm('cropperjs/dist/cropper.js')])], ['cropperjs', 'katex']],
  ])('%s', (_, chunks, heavy) => {
    expect(heavyPackagesAtStart(chunks, VIEW)).toEqual(heavy)
  })

  it('refuses a bundle without the view, so a renamed view is not passed unchecked', () => {
    expect(() => heavyPackagesAtStart([entry()], VIEW)).toThrow(/QuickView/)
  })
})
