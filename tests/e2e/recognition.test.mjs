// The recognition core in the real app against the real lumecta-service and
// lumecta-providers on loopback: pictures drawn in the web view at test time go
// through authorisation, the provider the service picks and the adapter's parsing,
// exactly as a screen calls them.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { App } from './harness.mjs'
import { Service } from './service.mjs'
import { Providers } from './providers.mjs'

const BUSY_TEXTS = [
  'The server is busy, please try again later',
  '服务器压力过大，请稍后再试',
  '服務器壓力過大，請稍後再試',
  'サーバーが混雑しているため、後で再試行してください',
]

let app
let providers
let service

/** Restarts the service with these engines and limits; recognition needs no login here. */
async function serviceWith({ text = 'baidu', perMinute = 120 } = {}) {
  await service?.stop()
  service = await Service.start({
    config: {
      allow_anonymous_recognition: true,
      recognitions_per_minute: perMinute,
      engines: { text: { [text]: 1 }, table: 'tencent', latex: 'xunfei' },
      providers: providers.serviceProviders(),
    },
  })
}

before(async () => {
  providers = await Providers.start()
  app = await App.start({ args: ['--hidden'] })
})

after(async () => {
  await app?.stop()
  await service?.stop()
  await providers?.stop()
})

/**
 * Draws `lines` black on white in the main window's page and runs `call` of the
 * recognition module on the picture's data URL. Resolves with {ok} or {err} (the
 * failure's name, message and data, or its text form).
 */
async function recognise(call, lines, options = {}) {
  await app.inWindow('main')
  return app.wd('POST', '/execute/async', {
    script: `const [call, lines, options, done] = arguments;
      (async () => {
        const canvas = document.createElement('canvas');
        canvas.width = options.width ?? 1000;
        canvas.height = 60 + lines.length * 90;
        const context = canvas.getContext('2d');
        context.fillStyle = '#fff';
        context.fillRect(0, 0, canvas.width, canvas.height);
        context.fillStyle = '#000';
        context.font = '48px "DejaVu Sans", sans-serif';
        lines.forEach((line, i) => context.fillText(line, 40, 90 + i * 90));
        const recognition = await window.__lumectaModules.recognition();
        return recognition[call](canvas.toDataURL('image/png'), options.call ?? {});
      })().then(
        (value) => done({ ok: value }),
        (error) => done({ err: error && typeof error === 'object'
          ? { name: error.name, message: error.message, data: error.data }
          : { text: String(error) } }),
      );`,
    args: [call, lines, options],
  })
}

const squeeze = (text) => text.toUpperCase().replace(/[^A-Z0-9]/g, '')

const LINES = ['HELLO LUMECTA', 'QUICK BROWN FOX 2026']

for (const [engine, endpoint, plan, expected] of [
  ['youdao', 'youdao', { code: '1412' }, '超过最大识别字节数'],
  ['xunfei', 'xunfei_text', { code: 40200, message: 'too dense' }, '图片文字过于密集'],
  ['baidu', 'baidu', { code: 17, message: 'Open api daily request limit reached' }, '每天请求量超限额'],
]) {
  describe(`text through ${engine}`, () => {
    before(() => serviceWith({ text: engine }))
    after(() => providers.reset())

    test('a drawn picture comes back as line records with its words', async () => {
      const reply = await recognise('recognizeText', LINES)
      assert.ok(reply.ok, `recognition failed: ${JSON.stringify(reply.err)}`)
      const lines = reply.ok
      assert.deepEqual(lines.map((line) => squeeze(line.words)), LINES.map(squeeze))
      for (const line of lines) {
        assert.equal(line.vertexes_location.length, 4)
        assert.ok(line.location.width > 100 && line.location.height > 20, JSON.stringify(line.location))
        assert.deepEqual(line.breakReason, [])
      }
      assert.ok(lines[0].location.top < lines[1].location.top)
      assert.ok(providers.log().includes(' -> 200'))
    })

    test('a planned provider error reaches the caller as the provider’s Chinese text', async () => {
      await providers.fail({ endpoint, ...plan, times: 1 })
      const reply = await recognise('recognizeText', LINES)
      assert.deepEqual(reply.err, { name: 'CustomErr', message: expected, data: reply.err?.data })
    })
  })
}

describe('table and formula', () => {
  before(() => serviceWith())
  after(() => providers.reset())

  test('a table comes back as a workbook holding its words', async () => {
    const reply = await recognise('recognizeTable', ['Fruit          Count', 'apple          12', 'pear           7'])
    assert.ok(reply.ok, `recognition failed: ${JSON.stringify(reply.err)}`)
    const bytes = Buffer.from(reply.ok.base64, 'base64')
    assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK')
    const file = join(mkdtempSync(join(tmpdir(), 'lumecta-table-')), 'table.xlsx')
    writeFileSync(file, bytes)
    const cells = JSON.parse(
      execFileSync(
        '/usr/bin/python3',
        ['-c', 'import json,sys,openpyxl\nws=openpyxl.load_workbook(sys.argv[1]).active\nprint(json.dumps([[str(c) for c in r if c is not None] for r in ws.iter_rows(values_only=True)]))', file],
        { encoding: 'utf8' },
      ),
    )
    const words = cells.flat().map(squeeze)
    for (const word of ['FRUIT', 'APPLE', 'PEAR', '12']) assert.ok(words.some((cell) => cell.includes(word)), `${word} not in ${JSON.stringify(cells)}`)
  })

  test('a formula comes back as the provider’s regions', async () => {
    const reply = await recognise('recognizeLatex', ['x + y = 10'])
    assert.ok(reply.ok, `recognition failed: ${JSON.stringify(reply.err)}`)
    assert.ok(Array.isArray(reply.ok.region) && reply.ok.region.length >= 1, JSON.stringify(reply.ok))
    assert.match(reply.ok.region[0].recog.content, /10/)
  })

  test('provider errors of the table and formula endpoints reach the caller', async () => {
    await providers.fail({ endpoint: 'tencent', code: 'FailedOperation.ImageDecodeFailed', message: '图片解码失败', times: 1 })
    assert.deepEqual((await recognise('recognizeTable', ['a   b'])).err?.message, '图片解码失败')
    await providers.fail({ endpoint: 'xunfei_formula', code: 10222, message: 'too large', times: 1 })
    assert.deepEqual((await recognise('recognizeLatex', ['x = 1'])).err?.message, '上传数据超过最大限制')
    // An HTTP error whose body names a known code gets the transport's text for it.
    await providers.fail({ endpoint: 'xunfei_formula', status: 401, body: { header: { code: 10313, message: 'appid error code=10313' } }, times: 1 })
    assert.deepEqual((await recognise('recognizeLatex', ['x = 1'])).err, { text: 'appid不合法' })
  })
})

describe('refused authorisation', () => {
  before(() => serviceWith({ perMinute: 1 }))

  test('the rate limit gives the busy text, never the service’s message', async () => {
    const first = await recognise('recognizeText', ['ONE LINE'])
    assert.ok(first.ok, `the first recognition failed: ${JSON.stringify(first.err)}`)
    const second = await recognise('recognizeText', ['ONE LINE'])
    assert.equal(second.err?.name, 'CustomErr')
    assert.ok(BUSY_TEXTS.includes(second.err.message), second.err.message)
    assert.equal(service.requests('sign/text').length, 2)
  })

  test('a picture that is no picture fails at once, with nothing sent', async () => {
    await app.inWindow('main')
    const reply = await app.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        window.__lumectaModules.recognition()
          .then((r) => r.recognizeText('data:text/plain;base64,'))
          .then(() => done('resolved'), (e) => done({ name: e.name, message: e.message }));`,
      args: [],
    })
    assert.equal(reply.name, 'CustomErr')
    assert.equal(typeof reply.message, 'string')
    assert.equal(service.requests('sign/text').length, 2)
  })
})
