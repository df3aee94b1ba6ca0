// Text recognition in the real app through each engine the service can pick, with
// the real lumecta-service and lumecta-providers on loopback.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { world, startWorld, stopWorld, serviceWith, recognise, squeeze } from './recognition_world.mjs'

before(startWorld)
after(stopWorld)

const LINES = ['HELLO LUMECTA', 'QUICK BROWN FOX 2026']

for (const [engine, endpoint, path, plan, expected] of [
  ['youdao', 'youdao', '/ocrapi', { code: '1412' }, '超过最大识别字节数'],
  ['xunfei', 'xunfei_text', '/v1/private/sf8e6aca1', { code: 40200, message: 'too dense' }, '图片文字过于密集'],
  ['baidu', 'baidu', '/rest/2.0/ocr/v1/general', { code: 17, message: 'Open api daily request limit reached' }, '每天请求量超限额'],
]) {
  describe(`text through ${engine}`, () => {
    before(() => serviceWith({ text: engine }))
    after(() => world.providers.reset())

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
      assert.ok(world.providers.log().includes(`POST ${path} -> 200`), `no successful request to ${path}`)
    })

    test('a planned provider error reaches the caller as the provider’s Chinese text', async () => {
      await world.providers.fail({ endpoint, ...plan, times: 1 })
      const reply = await recognise('recognizeText', LINES)
      assert.deepEqual(reply.err, { name: 'CustomErr', message: expected, data: reply.err?.data })
    })
  })
}

