// Builds the view modules that a test calls inside the real web view into one script,
// with the views' own build configuration, and loads it into a window of the app.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createRequire } from 'node:module'

const VIEWS = resolve(import.meta.dirname, '../../views')
const ENTRY = resolve(import.meta.dirname, 'support/views_entry.ts')

let built

/** The script text of the test entry, built once per test process. */
export async function viewsBundle() {
  if (built) return built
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
        lib: { entry: ENTRY, formats: ['iife'], name: 'lumectaViewsTest', fileName: () => 'views.js' },
      },
    })
    const file = readdirSync(outDir).find((name) => name.endsWith('.js'))
    built = readFileSync(join(outDir, file), 'utf8')
    return built
  } finally {
    rmSync(outDir, { recursive: true, force: true })
  }
}

/** Loads the bundle into the window `label` of `app`; its modules are then window.__lumectaViews. */
export async function loadViews(app, label) {
  const code = await viewsBundle()
  await app.exec(label, `${code}\nreturn typeof window.__lumectaViews`)
}
