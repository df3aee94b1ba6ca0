// A local update server for end-to-end tests: versions next to ours, packages made
// from the built app and signed with the development key, manifests, app folders.
import { execFileSync } from 'node:child_process'
import { before, after } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, existsSync, mkdtempSync, readFileSync, writeFileSync, chmodSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { BINARY, BUILD } from './harness.mjs'
import { DEPLOYMENT, Service } from './service.mjs'

const ROOT = join(import.meta.dirname, '../..')
const DEV_KEY = join(ROOT, 'tools/update_tool/dev-key/DEVELOPMENT-ONLY-update-signing.key')
const TOOL = join(BUILD, 'bin/lumecta-update-tool')
export const VERSION = /project\(lumecta VERSION ([0-9.]+)/.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'))[1]
const UPDATES_URL = new URL('/updates/', DEPLOYMENT.update_endpoint).href

/** The next version that differs from ours in one place: 'patch', 'minor' or 'major'. */
export function nextVersion(part) {
  const [major, minor, patch] = VERSION.split('.').map(Number)
  if (part === 'major') return `${major + 1}.0.0`
  if (part === 'minor') return `${major}.${minor + 1}.0`
  return `${major}.${minor}.${patch + 1}`
}

/** The app's executable with its version text changed to `version` (same length), as a new package. */
export function packageFor(version) {
  assert.equal(version.length, VERSION.length, 'a version of the same length keeps the program intact')
  const bytes = readFileSync(BINARY)
  const from = Buffer.from(VERSION)
  const to = Buffer.from(version)
  let replaced = 0
  for (let at = bytes.indexOf(from); at >= 0; at = bytes.indexOf(from, at + from.length)) {
    to.copy(bytes, at)
    replaced++
  }
  assert.ok(replaced > 0, 'the version text is in the program')
  return bytes
}

/** A folder with a copy of the app, as an installation. */
export function appFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'lumecta-app-'))
  copyFileSync(BINARY, join(dir, 'lumecta'))
  chmodSync(join(dir, 'lumecta'), 0o755)
  return dir
}

/**
 * Signs `file` with the development key; the signed comment says `version`, `platform`
 * and the file name `name`, or is exactly `comment` when that is given.
 */
export const sign = (file, { version, platform = 'linux-x86_64', name, comment } = {}) => {
  const facts = comment !== undefined ? ['--comment', comment] : ['--version', version, '--platform', platform, ...(name ? ['--file', name] : [])]
  return execFileSync(TOOL, ['sign', DEV_KEY, file, ...facts], { encoding: 'utf8' }).trim()
}

/**
 * Publishes a manifest for `version` naming the package `lumecta-<version>`; the package
 * served may differ from the one signed, and `vouched` may make the signature say other
 * facts than the manifest's.
 */
export function publish(updates, version, { signed, served = signed, notes = 'Release notes for the test', vouched = {} } = {}) {
  let signature = 'unused'
  if (signed) {
    const signedFile = join(updates, `signed-${version}`)
    writeFileSync(signedFile, signed)
    signature = sign(signedFile, { version, name: `lumecta-${version}`, ...vouched })
    writeFileSync(join(updates, `lumecta-${version}`), served)
  }
  writeFileSync(
    join(updates, 'latest.json'),
    JSON.stringify({
      version,
      notes,
      pub_date: '2026-12-15T08:00:00Z',
      platforms: { 'linux-x86_64': { url: `${UPDATES_URL}lumecta-${version}`, signature } },
    }),
  )
}

export const manifestReads = (service) => service.log().split('\n').filter((line) => line.includes('GET /updates/latest.json'))

export const logText = (home) => {
  const file = join(home.configDir, 'logs/lumecta.log')
  return existsSync(file) ? readFileSync(file, 'utf8') : ''
}

/**
 * The update server of a test file: the real service serving a fresh folder, started
 * before the file's first test and stopped after its last.
 */
export function updateServer() {
  const server = { folder: '', service: undefined }
  before(async () => {
    server.folder = mkdtempSync(join(tmpdir(), 'lumecta-updates-'))
    server.service = await Service.start({ updates_dir: server.folder })
  })
  after(async () => {
    await server.service?.stop()
  })
  return server
}
