// The update flow of the real app against a local update server (the real
// lumecta-service serving a folder): the automatic check at start, a manual check,
// installing a package signed at test time into a copy of the app folder and the
// restart, a package whose signature does not verify, and a declined forced update.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import http from 'node:http'
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync, chmodSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { App, BINARY, BUILD, makeHome, waitFor, sleep } from './harness.mjs'
import { DEPLOYMENT, Service } from './service.mjs'
import { dialogsOf, pressOn, waitForDialog } from './dialogs.mjs'

const ROOT = join(import.meta.dirname, '../..')
const DEV_KEY = join(ROOT, 'tools/update_tool/dev-key/DEVELOPMENT-ONLY-update-signing.key')
const TOOL = join(BUILD, 'bin/lumecta-update-tool')
const VERSION = /project\(lumecta VERSION ([0-9.]+)/.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'))[1]
const UPDATES_URL = new URL('/updates/', DEPLOYMENT.update_endpoint).href

/** The next version that differs from ours in one place: 'patch', 'minor' or 'major'. */
function nextVersion(part) {
  const [major, minor, patch] = VERSION.split('.').map(Number)
  if (part === 'major') return `${major + 1}.0.0`
  if (part === 'minor') return `${major}.${minor + 1}.0`
  return `${major}.${minor}.${patch + 1}`
}

/** The app's executable with its version text changed to `version` (same length), as a new package. */
function packageFor(version) {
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
function appFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'lumecta-app-'))
  copyFileSync(BINARY, join(dir, 'lumecta'))
  chmodSync(join(dir, 'lumecta'), 0o755)
  return dir
}

const sign = (file) => execFileSync(TOOL, ['sign', DEV_KEY, file], { encoding: 'utf8' }).trim()

/** Publishes a manifest for `version`; the package served may differ from the one signed. */
function publish(updates, version, { signed, served = signed, notes = 'Release notes for the test' } = {}) {
  let signature = 'unused'
  if (signed) {
    const signedFile = join(updates, `signed-${version}`)
    writeFileSync(signedFile, signed)
    signature = sign(signedFile)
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

const manifestReads = (service) => service.log().split('\n').filter((line) => line.includes('GET /updates/latest.json'))

const logText = (home) => {
  const file = join(home.configDir, 'logs/lumecta.log')
  return existsSync(file) ? readFileSync(file, 'utf8') : ''
}

let service
let updates

before(async () => {
  updates = mkdtempSync(join(tmpdir(), 'lumecta-updates-'))
  service = await Service.start({ updates_dir: updates })
})

after(async () => {
  await service?.stop()
})

describe('a patch release', () => {
  let app
  let home
  let folder
  const version = nextVersion('patch')
  const pkg = packageFor(version)
  before(async () => {
    publish(updates, version, { signed: pkg })
    folder = appFolder()
    home = makeHome()
    app = await App.start({ home, args: ['--hidden'], binary: join(folder, 'lumecta') })
  })
  after(() => app?.stop())

  test('the automatic check at start reads the manifest and shows nothing', async () => {
    await waitFor(() => manifestReads(service).length > 0, { what: 'the automatic check' })
    await sleep(1500)
    assert.deepEqual(dialogsOf(app.pid), [])
  })

  test('a manual check prompts; accepting installs the signed package and the restarted app is the new version', async () => {
    await app.exec('settings', `document.querySelector('[data-section="about"]').click()`)
    await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-check-update]')`), {
      what: 'the update button',
    })
    assert.equal(await app.exec('settings', `return document.querySelector('[data-version]').textContent`), `Version v${VERSION}`)
    await app.exec('settings', `document.querySelector('[data-check-update]').click()`)
    const title = `New Version! v${version}`
    const prompt = await waitForDialog(app.pid, (d) => d.title === title, 'the update prompt')
    assert.ok(prompt.texts.some((text) => text.includes('Release notes for the test') && text.includes('Update Now?')))
    await pressOn(app.pid, title, 'Return')
    await waitForDialog(app.pid, (d) => d.title === 'New version installed', 'the restart question', 60000)
    assert.deepEqual(readFileSync(join(folder, 'lumecta')), pkg, 'the program file is the package')
    assert.deepEqual(readdirSync(folder), ['lumecta'], 'nothing left beside it')
    await pressOn(app.pid, 'New version installed', 'Return')
    await waitFor(() => logText(home).includes(`Lumecta ${version} starting`), {
      what: 'the restarted app reporting the new version',
      timeout: 30000,
    })
  })
})

describe('a package whose signature does not verify', () => {
  let app
  let folder
  const version = nextVersion('minor')
  before(async () => {
    const pkg = packageFor(version)
    const tampered = Buffer.from(pkg)
    tampered[tampered.length - 1] ^= 0xff
    publish(updates, version, { signed: pkg, served: tampered })
    folder = appFolder()
    app = await App.start({ args: ['--hidden'], binary: join(folder, 'lumecta') })
  })
  after(() => app?.stop())

  test('is refused after the prompt and nothing is replaced', async () => {
    const original = readFileSync(join(folder, 'lumecta'))
    const title = `New Version! v${version}`
    // A new minor version is asked about by the automatic check already.
    await waitForDialog(app.pid, (d) => d.title === title, 'the update prompt')
    await pressOn(app.pid, title, 'Return')
    await waitFor(() => service.log().includes(`GET /updates/lumecta-${version}`), {
      what: 'the package downloaded',
      timeout: 60000,
    })
    // Time for the check of the signature, which must refuse it.
    await sleep(3000)
    assert.deepEqual(dialogsOf(app.pid), [], 'no restart question')
    assert.deepEqual(readFileSync(join(folder, 'lumecta')), original)
    assert.deepEqual(readdirSync(folder), ['lumecta'])
    assert.equal(app.alive(), true)
  })
})

describe('bad manifests and packages', () => {
  let app
  let folder
  let huge
  before(async () => {
    // Declares a 2 GB package and streams zeros for as long as anyone reads.
    huge = http.createServer((request, response) => {
      response.writeHead(200, { 'content-length': String(2 * 1024 ** 3) })
      const chunk = Buffer.alloc(1 << 16)
      const write = () => {
        while (response.write(chunk)) if (response.destroyed) return
        response.once('drain', write)
      }
      write()
      request.socket.on('close', () => response.destroy())
    })
    await new Promise((resolve) => huge.listen(0, '127.0.0.1', resolve))
    writeFileSync(join(updates, 'latest.json'), JSON.stringify({ version: VERSION, platforms: {} }))
    folder = appFolder()
    app = await App.start({ args: ['--hidden'], binary: join(folder, 'lumecta') })
  })
  after(async () => {
    await app?.stop()
    huge?.close()
  })

  const checkAndInstall = () =>
    app.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        const ipc = window.webkit.messageHandlers.ipc;
        ipc.postMessage({ cmd: 'plugin:updater|check', args: {}, label: 'settings' })
          .then((r) => (r.ok ? ipc.postMessage({ cmd: 'plugin:updater|install', args: {}, label: 'settings' }) : r))
          .then(done, (e) => done({ rejected: String(e) }))`,
      args: [],
    })

  test('each is refused with a clear message and the program file stays', async () => {
    const version = nextVersion('minor')
    const small = join(updates, 'small-package')
    writeFileSync(small, 'small')
    const entry = (url) => ({ version, platforms: { 'linux-x86_64': { url, signature: sign(small) } } })
    const cases = [
      ['<html>not json</html>', /not a JSON object/],
      [JSON.stringify({ version, platforms: { 'windows-x86_64': { url: 'https://x/y', signature: 's' } } }), /no package for linux-x86_64/],
      [JSON.stringify(entry('http://updates.example/lumecta')), /only over https/],
      [JSON.stringify(entry(`http://127.0.0.1:${huge.address().port}/lumecta`)), /larger than the limit/],
    ]
    const original = readFileSync(join(folder, 'lumecta'))
    for (const [manifest, says] of cases) {
      writeFileSync(join(updates, 'latest.json'), manifest)
      const reply = await checkAndInstall()
      assert.match(String(reply.err), says, manifest.slice(0, 80))
      assert.deepEqual(readdirSync(folder), ['lumecta'])
    }
    assert.deepEqual(readFileSync(join(folder, 'lumecta')), original)
  })
})

describe('a forced update', () => {
  test('declined, ends the process with exit code 0', async () => {
    const version = nextVersion('major')
    publish(updates, version, { signed: Buffer.from('never installed') })
    const home = makeHome()
    const child = spawn(BINARY, ['--hidden'], { env: { ...process.env, ...home.env }, stdio: 'ignore' })
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
    try {
      const title = `New Version! v${version}`
      const prompt = await waitForDialog(child.pid, (d) => d.title === title, 'the forced update prompt', 40000)
      assert.ok(prompt.texts.some((text) => text.includes('otherwise APP will exit')))
      await pressOn(child.pid, title, 'Escape')
      const result = await Promise.race([exited, sleep(20000).then(() => ({ timedOut: true }))])
      assert.deepEqual(result, { code: 0, signal: null })
    } finally {
      if (child.exitCode === null) child.kill('SIGKILL')
    }
  })
})
