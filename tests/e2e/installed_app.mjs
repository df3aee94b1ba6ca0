// What the installed-app end-to-end files share: the lumecta package installed into a
// throw-away root (an overlay over this machine, made by tests/packaging/throwaway_root.sh)
// before the file's first test and removed after its last, and the app run from there.
import { before, after } from 'node:test'
import { execFileSync } from 'node:child_process'
import { chmodSync, copyFileSync, readFileSync, writeFileSync } from 'node:fs'
import { basename, join, resolve } from 'node:path'
import { BUILD } from './harness.mjs'

const ROOT_DIR = resolve(import.meta.dirname, '../..')
export const HELPER = join(ROOT_DIR, 'tests/packaging/throwaway_root.sh')
export const APP_ID = 'com.orvex.lumectawin'
export const skip = process.getuid() !== 0 && 'installing into a throw-away root needs root'
export const installed = { root: undefined }

export const inside = (args, options = {}) =>
  execFileSync(HELPER, ['run', installed.root, ...args], { encoding: 'utf8', ...options })
export const installedFile = (path) => inside(['cat', path])
export const version = () =>
  readFileSync(join(ROOT_DIR, 'CMakeLists.txt'), 'utf8').match(/project\(lumecta VERSION ([0-9.]+)/)[1]

/** Installs the package before the file's first test and removes the root after its last. */
export function withInstalledApp() {
  before(() => {
    if (skip) return
    const debs = execFileSync(join(ROOT_DIR, 'tests/packaging/make_packages.sh'), [BUILD, '--if-stale'], { encoding: 'utf8' })
    const deb = debs.split('\n').find((path) => basename(path).startsWith('lumecta_'))
    installed.root = execFileSync(HELPER, ['up'], { encoding: 'utf8' }).trim()
    // The root shares /tmp with this machine, so the package is handed over there.
    copyFileSync(deb, join(installed.root, 'lumecta.deb'))
    inside(['dpkg', '-i', join(installed.root, 'lumecta.deb')], { stdio: ['ignore', 'pipe', 'pipe'] })
  }, { timeout: 600000 })
  after(() => {
    if (installed.root) execFileSync(HELPER, ['down', installed.root])
  })
}

/** A program file that runs the installed app inside the root, for WebKit's driver to start. */
export function installedBinary() {
  const wrapper = join(installed.root, 'installed-lumecta.sh')
  writeFileSync(wrapper, `#!/bin/sh\nexec '${HELPER}' run '${installed.root}' /usr/bin/lumecta "$@"\n`)
  chmodSync(wrapper, 0o755)
  return wrapper
}
