import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { HttpReply, HttpRequest } from '@/bridge/http'
import { imageBase64, recognizeLatex, recognizeLocalText, recognizeTable, recognizeText } from '@/recognition'
import { envelope, fakeNative, reply, type FakeNative } from '../support/native'

const PICTURE = `data:image/png;base64,${'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='}`
const PROVIDER = 'http://provider.test'

let native: FakeNative | undefined

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => {})
})

afterEach(() => {
  native?.restore()
  native = undefined
  vi.restoreAllMocks()
})

type Route = (request: HttpRequest) => HttpReply | Promise<HttpReply>

/** The own service and one provider on fake addresses; every request is kept. */
function world(authorisation: unknown, providerReply: Route | HttpReply) {
  native = fakeNative({
    settings: { token: 'tok' },
    http: (request) => {
      if (request.url.includes('/api/')) return envelope(1, authorisation)
      return typeof providerReply === 'function' ? providerReply(request) : providerReply
    },
  })
  return native
}

const failureOf = (promise: Promise<unknown>) => promise.then(() => undefined, (error: unknown) => error)

describe('text', () => {
  it('authorises with the abbreviated picture, then sends the whole picture to the named engine', async () => {
    const http = world(
      { engine: 'baidu', url: `${PROVIDER}/baidu`, params: { language_type: 'CHN_ENG' } },
      reply(200, { words_result: [{ words: 'hello', location: { left: 1, top: 2, width: 3, height: 4 }, vertexes_location: [] }] }),
    )
    const lines = await recognizeText(PICTURE, { batchId: 'b-1' })
    expect(lines.map((line) => line.words)).toEqual(['hello'])
    const image = PICTURE.slice(PICTURE.indexOf(',') + 1)
    expect(JSON.parse(String(http.callsOf('make_signature')[0].args.json))).toEqual({
      base64: `${image.slice(0, 10)}${image.length}${image.slice(-10)}`,
      batchId: 'b-1',
      token: 'tok',
    })
    expect(http.http[1].body).toEqual({ type: 'Text', payload: `{"language_type":"CHN_ENG","base64":"${image}"}` })
  })

  it.each([
    ['a status from 201 to 299 fails with the caller’s text', reply(202, { words_result: [] }), 'API request failed, please try again later'],
    ['a provider error reaches the caller as the provider’s text', reply(200, { error_code: 17 }), '每天请求量超限额'],
  ])('%s', async (_name, providerReply, message) => {
    world({ engine: 'baidu', url: `${PROVIDER}/baidu`, params: {} }, providerReply)
    const failure = await failureOf(recognizeText(PICTURE, { requestFailedText: 'API request failed, please try again later' }))
    expect(failure).toMatchObject({ name: 'CustomErr', message })
  })

  it('an engine without adapter fails with the view’s request text and sends nothing to a provider', async () => {
    const http = world({ engine: 'mystery', url: `${PROVIDER}/x`, params: {} }, reply(200, {}))
    const failure = await failureOf(recognizeText(PICTURE))
    expect(failure).toMatchObject({ name: 'CustomErr', message: 'Request failed, please try later.', data: { engine: 'mystery' } })
    expect(http.http).toHaveLength(1)
  })

  it('the local engine never comes from the service', async () => {
    world({ engine: 'local', url: `${PROVIDER}/x` }, reply(200, {}))
    expect(await failureOf(recognizeText(PICTURE))).toMatchObject({ name: 'CustomErr', data: { engine: 'local' } })
  })
})

describe('pictures', () => {
  it.each([
    ['a data URL', 'data:image/jpeg;base64,QUJD', 'QUJD'],
    ['bare Base64', 'QUJDRA==', 'QUJDRA=='],
  ])('%s gives its Base64', (_name, picture, expected) => {
    expect(imageBase64(picture)).toBe(expected)
  })

  it.each([
    ['an empty text', ''],
    ['a data URL without data', 'data:image/png;base64,'],
    ['a data URL without a comma', 'data:image/png;base64'],
    ['a web address', 'https://example.test/a.png'],
    ['text with blanks', 'QUJD RA=='],
  ])('%s fails before anything is sent', async (_name, picture) => {
    const http = world({}, reply(200, {}))
    expect(await failureOf(recognizeText(picture))).toMatchObject({ name: 'CustomErr', message: 'Request failed, please try later.' })
    expect(await failureOf(recognizeLatex(picture))).toMatchObject({ name: 'CustomErr', message: 'Request failed, please try later.' })
    expect(http.http).toEqual([])
  })
})

describe('table', () => {
  it('signs, sends the signed payload and yields the workbook', async () => {
    const http = world({ engine: 'tencent', url: `${PROVIDER}/`, params: { signature: 'a'.repeat(64) } }, reply(200, { Response: { Data: 'UEsDBA==' } }))
    await expect(recognizeTable(PICTURE)).resolves.toEqual({ base64: 'UEsDBA==' })
    const signed = JSON.parse(String(http.callsOf('make_signature')[0].args.json)) as Record<string, string>
    expect(Object.keys(signed)).toEqual(['ymd', 'strToSign', 'token'])
    const [, request] = http.http
    expect(request.body).toEqual({ type: 'Text', payload: `{"ImageBase64":"${PICTURE.slice(PICTURE.indexOf(',') + 1)}"}` })
    const authorization = request.headers.find(([name]) => name === 'Authorization')?.[1]
    expect(authorization).toMatch(new RegExp(`Credential=\\w+/${signed.ymd}/ocr/tc3_request, SignedHeaders=content-type;host, Signature=a{64}$`))
  })

  it('a provider error fails with its message', async () => {
    world({ engine: 'tencent', url: `${PROVIDER}/`, params: { signature: 'a'.repeat(64) } }, reply(200, { Response: { Error: { Code: 'FailedOperation', Message: '识别失败' } } }))
    expect(await failureOf(recognizeTable(PICTURE))).toMatchObject({ name: 'CustomErr', message: '识别失败' })
  })
})

describe('formula', () => {
  it('sends the digested body and yields the regions', async () => {
    const http = world(
      { engine: 'xunfei', url: `${PROVIDER}/v2/itr`, headers: { 'Content-Type': 'application/json', Digest: 'd' } },
      reply(200, { code: 0, data: { region: [{ type: 'formula' }] } }),
    )
    await expect(recognizeLatex(PICTURE)).resolves.toEqual({ region: [{ type: 'formula' }] })
    const digest = JSON.parse(String(http.callsOf('make_signature')[0].args.json)).digestBase64 as string
    const sent = http.http[1].body
    if (sent?.type !== 'Text') throw new Error('formula body is not text')
    const { createHash } = await import('node:crypto')
    expect(digest).toBe(`SHA-256=${createHash('sha256').update(sent.payload).digest('base64')}`)
  })

  it('an error status from the provider gives the transport’s text for the code', async () => {
    world({ engine: 'xunfei', url: `${PROVIDER}/v2/itr`, headers: {} }, reply(401, { header: { message: 'appid error code=10313' } }))
    expect(await failureOf(recognizeLatex(PICTURE))).toBe('appid不合法')
  })
})

describe('local', () => {
  it('formats what local_ocr answers', async () => {
    native = fakeNative({
      handlers: { local_ocr: () => JSON.stringify({ lines: [{ text: 'offline', boundingBox: [[0, 0], [10, 5]] }], size: [10, 5] }) },
    })
    const lines = await recognizeLocalText(PICTURE, 'zh-Hans,en-US')
    expect(lines.map((line) => [line.words, line.vertexes_location[2]])).toEqual([['offline', { x: 9, y: 4 }]])
    expect(native.callsOf('local_ocr')[0].args).toEqual({ lang: 'zh-Hans,en-US', dataurl: PICTURE })
  })

  it('the empty answer is an empty result', async () => {
    native = fakeNative({ handlers: { local_ocr: () => '{"lines":[],"size":[0,0]}' } })
    await expect(recognizeLocalText(PICTURE, 'en-US')).resolves.toEqual([])
  })
})

describe('Youdao through the chain', () => {
  it('form-encodes the picture after the service’s fields', async () => {
    const http = world(
      { engine: 'youdao', url: `${PROVIDER}/ocrapi`, params: { appKey: 'k', sign: 's' } },
      reply(200, { errorCode: '0', Result: { regions: [{ lines: [{ boundingBox: '0,0,4,0,4,2,0,2', text: 'hi', lang: 'en' }] }] } }),
    )
    const lines = await recognizeText('data:image/png;base64,ab+/')
    expect(lines).toMatchObject([{ words: 'hi', break: true, lang: 'en' }])
    expect(http.http[1].body).toEqual({ type: 'Text', payload: 'appKey=k&sign=s&img=ab%2B%2F' })
  })

  it('a reply that is not JSON fails with "未知错误"', async () => {
    world({ engine: 'youdao', url: `${PROVIDER}/ocrapi`, params: {} }, reply(200, '<html>gateway</html>'))
    expect(await failureOf(recognizeText(PICTURE))).toMatchObject({ name: 'CustomErr', message: '未知错误' })
  })
})

