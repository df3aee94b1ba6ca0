// Builds view modules into one script with the views' own build configuration: the test
// entry that end-to-end tests load into a window of the app, or any single module that
// a benchmark imports in Node.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createRequire } from 'node:module'

export const VIEWS = resolve(import.meta.dirname, '../../views')
const ENTRY = resolve(import.meta.dirname, 'support/views_entry.ts')

/** The built text of `entry` (a path), as an IIFE for a page or an ES module for Node. */
export async function buildViewModule(entry, { format = 'iife', target } = {}) {
  const require = createRequire(join(VIEWS, 'package.json'))
  const { build } = await import(require.resolve('vite'))
  const outDir = mkdtempSync(join(tmpdir(), 'lumecta-views-bundle-'))
  try {
    await build({
      root: VIEWS,
      configFile: join(VIEWS, 'vite.config.ts'),
      logLevel: 'warn',
      build: {
        outDir,
        emptyOutDir: true,
        minify: false,
        ...(target ? { target } : {}),
        lib: { entry, formats: [format], name: 'lumectaViewsTest', fileName: () => 'views.js' },
      },
    })
    return readFileSync(join(outDir, readdirSync(outDir).find((name) => name.endsWith('.js'))), 'utf8')
  } finally {
    rmSync(outDir, { recursive: true, force: true })
  }
}

let built

/** Loads the test entry into the window `label` of `app`; its modules are then window.__lumectaViews. */
export async function loadViews(app, label) {
  built ??= await buildViewModule(ENTRY)
  await app.exec(label, `${built}\nreturn typeof window.__lumectaViews`)
}
