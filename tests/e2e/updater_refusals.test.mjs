// Refusals of the updater in the real app against a local update server: manifests
// and packages it must refuse, and a forced update the user declines.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import http from 'node:http'
import { readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { App, BINARY, makeHome, silentPeer, sleep, waitFor } from './harness.mjs'
import { pressOn, waitForTitled } from './dialogs.mjs'
import { VERSION, appFolder, nextVersion, publish, sign, updateServer } from './updates.mjs'

const server = updateServer()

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
    writeFileSync(join(server.folder, 'latest.json'), JSON.stringify({ version: VERSION, platforms: {} }))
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
    const small = join(server.folder, 'small-package')
    writeFileSync(small, 'small')
    const entry = (url) => ({ version, platforms: { 'linux-x86_64': { url, signature: sign(small, { version, name: 'lumecta' }) } } })
    const cases = [
      ['<html>not json</html>', /not a JSON object/],
      [JSON.stringify({ version, platforms: { 'windows-x86_64': { url: 'https://x/y', signature: 's' } } }), /no package for linux-x86_64/],
      [JSON.stringify(entry('http://updates.example/lumecta')), /only over https/],
      [JSON.stringify(entry(`http://127.0.0.1:${huge.address().port}/lumecta`)), /larger than the limit/],
    ]
    const original = readFileSync(join(folder, 'lumecta'))
    for (const [manifest, says] of cases) {
      writeFileSync(join(server.folder, 'latest.json'), manifest)
      const reply = await checkAndInstall()
      assert.match(String(reply.err), says, manifest.slice(0, 80))
      assert.deepEqual(readdirSync(folder), ['lumecta'])
    }
    assert.deepEqual(readFileSync(join(folder, 'lumecta')), original)
  })

  test('a genuinely signed package is refused unless its signature vouches for this very update', async () => {
    const version = nextVersion('minor')
    const cases = [
      // An old release, genuinely signed, replayed under a manifest that announces a newer version.
      [{ version: '0.2.0', name: 'lumecta-0.2.0' }, /is version 0\.2\.0, which is not newer than this program's version/],
      [{ version: VERSION }, new RegExp(`is version ${VERSION.replaceAll('.', '\\.')}, which is not newer`)],
      [{ version: nextVersion('major') }, /signed as version .*, but the update manifest announces version/],
      [{ platform: 'windows-x86_64' }, /signed for windows-x86_64, not for linux-x86_64/],
      [{ name: 'lumecta-other' }, /signed as the file lumecta-other, but the update manifest names the file lumecta-/],
      [{ comment: `timestamp:1\tfile:lumecta-${version}` }, /signature does not say which version, platform and file/],
      [{ comment: `version:${version}\tversion:9.0.0\tplatform:linux-x86_64\tfile:lumecta-${version}` }, /malformed: it names its version twice/],
      [{ comment: `version:latest\tplatform:linux-x86_64\tfile:lumecta-${version}` }, /malformed: its version is not a semantic version/],
    ]
    const original = readFileSync(join(folder, 'lumecta'))
    for (const [vouched, says] of cases) {
      publish(server.folder, version, { signed: Buffer.from('a genuinely signed package'), vouched })
      const reply = await checkAndInstall()
      assert.match(String(reply.err), says, JSON.stringify(vouched))
      assert.deepEqual(readdirSync(folder), ['lumecta'])
    }
    assert.deepEqual(readFileSync(join(folder, 'lumecta')), original)
  })
})

describe('a download killed with the app', () => {
  test('leaves a staged file that the next start clears away', async () => {
    const version = nextVersion('minor')
    // The package's server accepts the request and never answers, so the download
    // stays in progress until the app is killed.
    const stalled = await silentPeer()
    const signed = join(server.folder, 'stalled-package')
    writeFileSync(signed, 'never delivered')
    writeFileSync(
      join(server.folder, 'latest.json'),
      JSON.stringify({
        version,
        platforms: {
          'linux-x86_64': {
            url: `http://127.0.0.1:${stalled.port}/lumecta-${version}`,
            signature: sign(signed, { version, name: `lumecta-${version}` }),
          },
        },
      }),
    )
    const folder = appFolder()
    const staged = () => readdirSync(folder).filter((name) => /^\.lumecta\.update-[A-Za-z0-9]{6}$/.test(name))
    let app = await App.start({ args: ['--hidden'], binary: join(folder, 'lumecta') })
    try {
      assert.equal((await app.invoke('settings', 'plugin:updater|check')).ok?.version, version)
      app.invoke('settings', 'plugin:updater|install').catch(() => null)
      await waitFor(() => staged().length === 1 && stalled.firstLines.some((line) => line.includes(`/lumecta-${version}`)), {
        what: 'the download in progress',
      })
    } finally {
      await app.stop()
    }
    assert.equal(staged().length, 1, 'the killed download left its staged file')
    stalled.close()
    // The next start makes its automatic check, which clears the file away.
    app = await App.start({ args: ['--hidden'], binary: join(folder, 'lumecta') })
    try {
      await waitFor(() => staged().length === 0, { what: 'the staged file removed', timeout: 30000 })
      assert.deepEqual(readdirSync(folder), ['lumecta'])
    } finally {
      await app.stop()
    }
  })
})

describe('a forced update', () => {
  test('declined, ends the process with exit code 0', async () => {
    const version = nextVersion('major')
    publish(server.folder, version, { signed: Buffer.from('never installed') })
    const home = makeHome()
    const child = spawn(BINARY, ['--hidden'], { env: { ...process.env, ...home.env }, stdio: 'ignore' })
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
    try {
      const title = `New Version! v${version}`
      await waitForTitled(child.pid, title, 40000)
      await pressOn(child.pid, title, 'Escape')
      const result = await Promise.race([exited, sleep(20000).then(() => ({ timedOut: true }))])
      assert.deepEqual(result, { code: 0, signal: null })
    } finally {
      if (child.exitCode === null) child.kill('SIGKILL')
    }
  })
})
