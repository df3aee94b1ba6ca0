// Keeps the heavy view libraries out of what a window loads at start. The main,
// settings and quick windows are built at start and two of them stay hidden, so
// everything their first view imports statically is loaded, compiled and kept in
// memory while the app waits in the tray. The PDF renderer, the math renderer, the
// workbook reader, the editor, the cropper, the inference runtime and the code
// decoders must come with the screen or the picture that needs them, by a dynamic
// import; the build stops when one of them is reachable from a window's start.
import type { Plugin } from 'vite'

/** Packages that only a screen or a picture may load, never a window's start. */
export const HEAVY_PACKAGES = [
  'pdfjs-dist',
  'katex',
  'exceljs',
  'quill',
  'cropperjs',
  '@tensorflow',
  'zxing-wasm',
  '@ericblade/quagga2',
] as const

/** The view each long-lived window opens on at start, as a path under `src/`. */
export const START_VIEWS: Record<string, string> = {
  main: 'screens/image_text/ImageTextView.vue',
  settings: 'screens/settings_view/SettingsView.vue',
  quick: 'screens/quick/QuickView.vue',
}

/** What the check needs of one chunk of the built bundle. */
export interface BundleChunk {
  fileName: string
  isEntry: boolean
  facadeModuleId: string | null
  /** The chunks this one imports statically, by file name. */
  imports: string[]
  moduleIds: string[]
}

const packageOf = (moduleId: string): string | undefined => {
  // An import of a file's address (`?url`) loads nothing of the package.
  if (/\?(.*&)?url(&|$)/.test(moduleId)) return undefined
  const at = moduleId.lastIndexOf('/node_modules/')
  if (at < 0) return undefined
  const rest = moduleId.slice(at + '/node_modules/'.length)
  return HEAVY_PACKAGES.find((name) => rest === name || rest.startsWith(`${name}/`))
}

/**
 * The heavy packages a window loads at start: those in the entry chunk, in the chunk of
 * the window's first view, or in any chunk these import statically. A view that is not
 * in the bundle is an error of its own, so that a renamed view cannot pass unchecked.
 */
export function heavyPackagesAtStart(chunks: BundleChunk[], startView: string): string[] {
  const byName = new Map(chunks.map((chunk) => [chunk.fileName, chunk]))
  const view = chunks.find((chunk) => chunk.facadeModuleId?.replaceAll('\\', '/').endsWith(`/src/${startView}`))
  if (!view) throw new Error(`no chunk of the bundle starts the view ${startView}`)
  const pending = [...chunks.filter((chunk) => chunk.isEntry), view]
  const seen = new Set<string>()
  const found = new Set<string>()
  while (pending.length) {
    const chunk = pending.pop()!
    if (seen.has(chunk.fileName)) continue
    seen.add(chunk.fileName)
    for (const id of chunk.moduleIds) {
      const heavy = packageOf(id.replaceAll('\\', '/'))
      if (heavy) found.add(heavy)
    }
    for (const name of chunk.imports) {
      const next = byName.get(name)
      if (next) pending.push(next)
    }
  }
  return [...found].sort()
}

/** The build step that stops a bundle in which a window's start loads a heavy package. */
export function startupBundlesPlugin(): Plugin {
  // A library build (one module bundled for a test page or a benchmark) has no windows.
  let library = false
  return {
    name: 'lumecta-startup-bundles',
    apply: 'build',
    configResolved(config) {
      library = Boolean(config.build.lib)
    },
    generateBundle(_options, bundle) {
      if (library) return
      const chunks = Object.values(bundle).flatMap((item) =>
        item.type === 'chunk'
          ? [{ fileName: item.fileName, isEntry: item.isEntry, facadeModuleId: item.facadeModuleId, imports: item.imports, moduleIds: item.moduleIds }]
          : [],
      )
      for (const [window, view] of Object.entries(START_VIEWS)) {
        const heavy = heavyPackagesAtStart(chunks, view)
        if (heavy.length)
          this.error(`the ${window} window loads ${heavy.join(', ')} at start: import them where a screen or a picture needs them`)
      }
    },
  }
}
