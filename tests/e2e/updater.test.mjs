// The update flow of the real app against a local update server (the real
// lumecta-service serving a folder): the automatic check at start, a manual check,
// installing a package signed at test time into a copy of the app folder and the
// restart, and a package whose signature does not verify.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { App, makeHome, waitFor, sleep } from './harness.mjs'
import { pressOn, waitForTitled, windowsTitled } from './dialogs.mjs'
import { VERSION, appFolder, logText, manifestReads, nextVersion, packageFor, publish, updateServer } from './updates.mjs'

const server = updateServer()

describe('a patch release', () => {
  let app
  let home
  let folder
  const version = nextVersion('patch')
  const pkg = packageFor(version)
  before(async () => {
    publish(server.folder, version, { signed: pkg })
    folder = appFolder()
    home = makeHome()
    app = await App.start({ home, args: ['--hidden'], binary: join(folder, 'lumecta') })
  })
  after(() => app?.stop())

  test('the automatic check at start reads the manifest and shows nothing', async () => {
    await waitFor(() => manifestReads(server.service).length > 0, { what: 'the automatic check' })
    await sleep(1500)
    assert.deepEqual(windowsTitled(app.pid, `New Version! v${version}`), [])
  })

  test('a manual check prompts; accepting installs the signed package and the restarted app is the new version', async () => {
    await app.exec('settings', `document.querySelector('[data-section="about"]').click()`)
    await waitFor(() => app.exec('settings', `return !!document.querySelector('[data-check-update]')`), {
      what: 'the update button',
    })
    assert.equal(await app.exec('settings', `return document.querySelector('[data-version]').textContent`), `Version v${VERSION}`)
    await app.exec('settings', `document.querySelector('[data-check-update]').click()`)
    const title = `New Version! v${version}`
    await waitForTitled(app.pid, title)
    await pressOn(app.pid, title, 'Return')
    await waitForTitled(app.pid, 'New version installed', 60000)
    assert.deepEqual(readFileSync(join(folder, 'lumecta')), pkg, 'the program file is the package')
    assert.deepEqual(readdirSync(folder), ['lumecta'], 'nothing left beside it')
    await pressOn(app.pid, 'New version installed', 'Return')
    await waitFor(() => logText(home).includes(`Lumecta ${version} starting`), {
      what: 'the restarted app reporting the new version',
      timeout: 30000,
    })
    // The new run was started with the environment the user started the old one with,
    // not with the allocator settings the old run made for its web process.
    const environment = readFileSync(`/proc/${app.pid}/environ`, 'utf8').split('\0')
    assert.deepEqual(environment.filter((entry) => /^(Malloc|GLIBC_TUNABLES)=/.test(entry)), [])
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
    publish(server.folder, version, { signed: pkg, served: tampered })
    folder = appFolder()
    app = await App.start({ args: ['--hidden'], binary: join(folder, 'lumecta') })
  })
  after(() => app?.stop())

  test('is refused after the prompt and nothing is replaced', async () => {
    const original = readFileSync(join(folder, 'lumecta'))
    const title = `New Version! v${version}`
    // A new minor version is asked about by the automatic check already.
    await waitForTitled(app.pid, title)
    await pressOn(app.pid, title, 'Return')
    await waitFor(() => server.service.log().includes(`GET /updates/lumecta-${version}`), {
      what: 'the package downloaded',
      timeout: 60000,
    })
    // Time for the check of the signature, which must refuse it.
    await sleep(3000)
    assert.deepEqual(windowsTitled(app.pid, 'New version installed'), [], 'no restart question')
    assert.deepEqual(readFileSync(join(folder, 'lumecta')), original)
    assert.deepEqual(readdirSync(folder), ['lumecta'])
    assert.equal(app.alive(), true)
  })
})

