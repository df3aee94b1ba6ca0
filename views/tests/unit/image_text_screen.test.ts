// The image text screen's runs through the real recognition core; only the native side
// (the bridge) is a stand-in, answering the service and the provider over its HTTP call.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { HttpRequest } from '@/bridge/http'
import { useImageTextScreen } from '@/screens/image_text/useImageTextScreen'
import { envelope, fakeNative, reply, settle, type FakeNative } from '../support/native'

const PROVIDER = 'http://127.0.0.1:1/rest/2.0/ocr/v1/general'

function bodyOf(request: HttpRequest): Record<string, unknown> {
  const body = request.body
  if (!body) return {}
  if (body.type === 'Json') return body.payload as Record<string, unknown>
  if (body.type === 'Text') return JSON.parse(body.payload) as Record<string, unknown>
  return {}
}

let native: FakeNative
let batchAnswer: () => ReturnType<typeof envelope>

function start(settings: Record<string, unknown> = {}) {
  native = fakeNative({
    settings,
    handlers: {
      local_ocr: () => JSON.stringify({ lines: [{ text: 'offline words', boundingBox: [[1, 2], [30, 10]] }], size: [40, 20] }),
    },
    http: (request) => {
      if (request.url.endsWith('sign/batch/new')) return batchAnswer()
      if (request.url.endsWith('sign/text')) return envelope(1, { engine: 'baidu', url: PROVIDER, params: {} })
      if (request.url === PROVIDER) {
        return reply(200, {
          words_result: [{ words: 'remote words', location: { left: 1, top: 2, width: 30, height: 10 }, vertexes_location: [] }],
        })
      }
      return reply(404)
    },
  })
}

const batchBodies = () => native.http.filter((r) => r.url.endsWith('sign/batch/new')).map(bodyOf)
const textBodies = () => native.http.filter((r) => r.url.endsWith('sign/text')).map(bodyOf)

function screenWith(count: number) {
  const screen = useImageTextScreen()
  for (let i = 0; i < count; i++) {
    screen.list.add({ hash: `h${i}`, name: `p${i}.png`, dataUrl: `data:image/jpeg;base64,QUJD${'x'.repeat(i)}` })
  }
  return screen
}

beforeEach(() => {
  batchAnswer = () => envelope(1, {})
})
afterEach(() => {
  native.restore()
  document.body.innerHTML = ''
})

describe('batch runs of the image text screen', () => {
  it('one pending picture opens no batch and sends sign/text without batchId', async () => {
    start()
    const screen = screenWith(1)
    await screen.beginConvert()
    expect(batchBodies()).toEqual([])
    expect(textBodies()).toHaveLength(1)
    expect(textBodies()[0]).not.toHaveProperty('batchId')
    expect(screen.list.images.h0).toMatchObject({ status: 'solved', isSuccess: true })
  })

  it('two pictures open one batch of 2; every sign/text names it; the nonce follows the PDF flag', async () => {
    start()
    const screen = screenWith(2)
    screen.isPDFImages.value = true
    await screen.beginConvert()
    const [first] = batchBodies()
    expect(first.batchCount).toBe(2)
    expect(String(first.batchId)).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/)
    expect(String(first.batchNonce)).toMatch(/^[a-n][0-9a-z]{8}$/)
    expect(textBodies().map((b) => b.batchId)).toEqual([first.batchId, first.batchId])
    expect(screen.isPDFImages.value).toBe(false)
    expect(screen.list.button.value.form).toBe('view')

    for (const hash of ['h0', 'h1']) screen.list.resetForAgain(hash)
    await screen.beginConvert()
    const second = batchBodies()[1]
    expect(second.batchId).not.toBe(first.batchId)
    expect(String(second.batchNonce)).toMatch(/^[o-z][0-9a-z]{8}$/)
  })

  it('a refused batch shows the limited text and leaves every picture pending', async () => {
    start()
    batchAnswer = () => envelope(0, { reason: 'limited' }, 'refused')
    const screen = screenWith(3)
    await screen.beginConvert()
    await settle()
    expect(textBodies()).toEqual([])
    expect(screen.list.records.value.map((r) => r.status)).toEqual(['pending', 'pending', 'pending'])
    expect(document.querySelector('.notice-error')?.textContent).toBe('The server is busy, please try again later')
  })

  it('offline runs use local_ocr with the language setting and open no batch', async () => {
    start({ should_offline: true, ocr_text_lang: 'en-US' })
    const screen = screenWith(2)
    await screen.followSettings()
    await screen.beginConvert()
    expect(batchBodies()).toEqual([])
    expect(native.callsOf('local_ocr').map((c) => c.args.lang)).toEqual(['en-US', 'en-US'])
    expect((screen.list.images.h0.result as { words: string }[])[0].words).toBe('offline words')
  })
})
