// Table and formula recognition and refused authorisations in the real app, with the
// real lumecta-service and lumecta-providers on loopback.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { world, startWorld, stopWorld, serviceWith, recognise, squeeze, BUSY_TEXTS } from './recognition_world.mjs'

before(startWorld)
after(stopWorld)

describe('table and formula', () => {
  before(() => serviceWith())
  after(() => world.providers.reset())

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
    await world.providers.fail({ endpoint: 'tencent', code: 'FailedOperation.ImageDecodeFailed', message: '图片解码失败', times: 1 })
    assert.deepEqual((await recognise('recognizeTable', ['a   b'])).err?.message, '图片解码失败')
    await world.providers.fail({ endpoint: 'xunfei_formula', code: 10222, message: 'too large', times: 1 })
    assert.deepEqual((await recognise('recognizeLatex', ['x = 1'])).err?.message, '上传数据超过最大限制')
    // An HTTP error whose body names a known code gets the transport's text for it.
    await world.providers.fail({ endpoint: 'xunfei_formula', status: 401, body: { header: { code: 10313, message: 'appid error code=10313' } }, times: 1 })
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
    assert.equal(world.service.requests('sign/text').length, 2)
  })

  test('a picture that is no picture fails at once, with nothing sent', async () => {
    await world.app.inWindow('main')
    const reply = await world.app.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        window.__lumectaModules.recognition()
          .then((r) => r.recognizeText('data:text/plain;base64,'))
          .then(() => done('resolved'), (e) => done({ name: e.name, message: e.message }));`,
      args: [],
    })
    assert.equal(reply.name, 'CustomErr')
    assert.equal(typeof reply.message, 'string')
    assert.equal(world.service.requests('sign/text').length, 2)
  })
})
