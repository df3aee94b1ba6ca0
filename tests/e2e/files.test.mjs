// File commands, request signing and the device description through the real bridge.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { writeFileSync, readFileSync, existsSync, mkdirSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { randomBytes } from 'node:crypto'
import { App } from './harness.mjs'

const ROOT = resolve(import.meta.dirname, '../..')
let app
let dir

before(async () => {
  app = await App.start({ args: ['--hidden'] })
  dir = join(app.home.home, 'files')
  mkdirSync(dir)
})
after(() => app.stop())

test('save_file_b64 writes exactly the bytes, and bad Base64 creates nothing', async () => {
  const file = join(dir, 'out.bin')
  assert.deepEqual(await app.invoke('main', 'save_file_b64', { file, b64: 'YWJj' }), { ok: null })
  assert.equal(readFileSync(file, 'utf8'), 'abc')
  assert.deepEqual(await app.invoke('main', 'save_file_b64', { file, b64: 'eA==' }), { ok: null })
  assert.equal(readFileSync(file, 'utf8'), 'x')
  const bad = join(dir, 'bad.bin')
  assert.deepEqual(await app.invoke('main', 'save_file_b64', { file: bad, b64: '%%%' }), { err: 'failed decode base64' })
  assert.equal(existsSync(bad), false)
  const missingFolder = await app.invoke('main', 'save_file_b64', { file: join(dir, 'no/such/x.bin'), b64: 'YWJj' })
  assert.match(missingFolder.err, /\(os error 2\)$/)
})

test('read_file_dataurl sniffs the type from content; read_file_string needs UTF-8', async () => {
  const png = join(dir, 'picture.jpg')
  writeFileSync(png, Buffer.concat([Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex'), randomBytes(64)]))
  const url = (await app.invoke('main', 'read_file_dataurl', { file: png })).ok
  assert.ok(url.startsWith('data:image/png;base64,'))
  assert.deepEqual(Buffer.from(url.split(',')[1], 'base64'), readFileSync(png))
  writeFileSync(join(dir, 'empty'), '')
  assert.deepEqual(await app.invoke('main', 'read_file_dataurl', { file: join(dir, 'empty') }), {
    ok: 'data:application/octet-stream;base64,',
  })
  writeFileSync(join(dir, 'latin1.txt'), Buffer.from([0x63, 0x61, 0x66, 0xe9]))
  assert.deepEqual(await app.invoke('main', 'read_file_string', { file: join(dir, 'latin1.txt') }), { err: 'failed to read file' })
  assert.deepEqual(await app.invoke('main', 'read_file_string', { file: join(dir, 'none.txt') }), { err: 'failed to open file' })
  assert.match((await app.invoke('main', 'read_file_dataurl', { file: dir })).err, /os error 21/)
})

test('two large data-URL reads at once both complete and g_read answers meanwhile', async () => {
  const big = join(dir, 'big.bin')
  writeFileSync(big, randomBytes(24 * 1024 * 1024))
  await app.inWindow('main')
  const result = await app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      const ipc = window.webkit.messageHandlers.ipc;
      const order = [];
      const read = (n) => ipc.postMessage({ cmd: 'read_file_dataurl', args: { file: arguments[0] }, label: 'main' })
        .then((r) => { order.push('read' + n); return r.ok.length });
      const reads = [read(1), read(2)];
      ipc.postMessage({ cmd: 'g_read', args: { key: 'capturing' }, label: 'main' }).then((r) => order.push('g_read:' + r.ok));
      Promise.all(reads).then((lengths) => done({ lengths, order }));`,
    args: [big],
  })
  const expected = 'data:application/octet-stream;base64,'.length + Math.ceil((24 * 1024 * 1024) / 3) * 4
  assert.deepEqual(result.lengths, [expected, expected])
  assert.equal(result.order[0], 'g_read:false')
})

test('make_signature signs with the device description; an independent check agrees', async () => {
  const reply = await app.invoke('main', 'make_signature', { json: JSON.stringify({ token: 't', n: 2, flag: true, list: [1] }) })
  const body = JSON.parse(reply.ok)
  const keys = Object.keys(body).sort()
  assert.deepEqual(keys, [
    'app_id', 'app_version', 'cpu_brand', 'cpu_cores', 'cpu_id', 'cpu_name', 'device_id', 'hw_model', 'kernel_version',
    'mac_address', 'n', 'nonce', 'os_arch', 'os_name', 'os_type', 'os_version', 'sign', 'timestamp', 'token',
  ])
  assert.equal(body.n, '2')
  assert.equal(body.os_type, 'linux')
  assert.equal(body.app_version, '0.3.1')
  assert.match(body.app_id, /^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/)
  assert.equal(readFileSync(join(app.home.configDir, 'appid'), 'utf8').trim(), body.app_id)
  const resultFile = join(dir, 'signed.json')
  writeFileSync(resultFile, reply.ok)
  execFileSync('/usr/bin/python3', [join(ROOT, 'tools/check_signature.py'), '--deployment', join(ROOT, 'config/deployment.json'), resultFile])
  assert.match((await app.invoke('main', 'make_signature', { json: '[1,2]' })).err, /object/)
  assert.match((await app.invoke('main', 'make_signature', { json: 'nope' })).err, /JSON/)
})
