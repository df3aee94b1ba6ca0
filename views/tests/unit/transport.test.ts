import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { HttpReply, HttpRequest } from '@/bridge/http'
import {
  createClient,
  joinUrl,
  reasonPhrase,
  roundTimeout,
  setSessionCheck,
  TransportError,
  type Client,
} from '@/transport'
import { base64Of, envelope, fakeNative, reply, type FakeNative } from '../support/native'

const API = 'https://api.lumecta.test/api/'
const SECONDARY = 'http://svc.lumecta.test'

let native: FakeNative
let client: Client
let checks: [string, boolean][]

function setUp(http: (request: HttpRequest) => HttpReply | Promise<HttpReply>, settings: Record<string, unknown> = {}) {
  native = fakeNative({ http, settings: { token: 'tok-1', ...settings } })
  client = createClient({ apiBase: API, secondaryHost: SECONDARY })
}

beforeEach(() => {
  checks = []
  setSessionCheck((token, skip) => checks.push([token, skip]))
  vi.spyOn(console, 'debug').mockImplementation(() => {})
})

afterEach(() => {
  native?.restore()
  setSessionCheck(() => {})
  vi.restoreAllMocks()
})

const sentJson = (index = 0) => {
  const body = native.http[index].body
  if (body?.type !== 'Json') throw new Error(`body is ${body?.type}`)
  return body.payload as Record<string, unknown>
}

describe('own-service test', () => {
  it.each([
    ['a relative path', 'user/launch', true],
    ['a relative path with a leading slash', '/sign/text', true],
    ['the API host', 'https://api.lumecta.test/api/user/check', true],
    ['the API host in another letter case', 'HTTPS://API.lumecta.test/api/x', true],
    ['the secondary host', 'http://svc.lumecta.test/api/user/check', true],
    ['the secondary host with a query', 'http://svc.lumecta.test?x=1', true],
    ['a provider', 'https://openapi.youdao.test/ocrapi', false],
    ['the API host with the wrong scheme', 'http://api.lumecta.test/api/x', false],
    ['the secondary host with the wrong scheme', 'https://svc.lumecta.test/x', false],
    ['a look-alike host that only begins like the API host', 'https://api.lumecta.test.evil.test/api/x', false],
    ['a look-alike port', 'http://svc.lumecta.test:8080/x', false],
  ])('%s', (_name, url, own) => {
    client = createClient({ apiBase: API, secondaryHost: SECONDARY })
    expect(client.isOwnService(url)).toBe(own)
  })
})

describe('own-service requests', () => {
  it('the token goes last, replaces the caller’s and only the signed record is sent', async () => {
    setUp(() => envelope(1, { ok: true }))
    await client.post('sign/text', { token: 'forged', base64: 'AAA', batchId: 'b1' })
    const [signing] = native.callsOf('make_signature')
    expect(signing.args.json).toBe('{"base64":"AAA","batchId":"b1","token":"tok-1"}')
    expect(sentJson()).toEqual({ base64: 'AAA', batchId: 'b1', token: 'tok-1', timestamp: 1700000000, nonce: 'n1', sign: 'signed' })
  })

  it('with nobody logged in the request is still signed, with an empty token', async () => {
    setUp(() => envelope(1), { token: '' })
    await client.post('user/launch', { source: 'startup' })
    expect(native.callsOf('make_signature')[0].args.json).toBe('{"source":"startup","token":""}')
  })

  it('a missing token setting reads as the empty text', async () => {
    native = fakeNative({ http: () => envelope(1) })
    client = createClient({ apiBase: API, secondaryHost: SECONDARY })
    await client.post('user/check')
    expect(native.callsOf('make_signature')[0].args.json).toBe('{"token":""}')
  })

  it('fields that signing drops never reach the service', async () => {
    setUp(() => envelope(1))
    native.handlers.make_signature = () => JSON.stringify({ token: 'tok-1', sign: 's' })
    await client.post('user/login', { username: 'a', password: 'p', extra: 'x' })
    expect(sentJson()).toEqual({ token: 'tok-1', sign: 's' })
  })

  it('goes out as a POST to the joined address with JSON, Accept and a 60 s time-out', async () => {
    setUp(() => envelope(1))
    await client.post('/user/check', {})
    const request = native.http[0]
    expect(request.url).toBe('https://api.lumecta.test/api/user/check')
    expect(request.method).toBe('post')
    expect(request.timeout).toEqual({ secs: 60, nanos: 0 })
    expect(request.headers).toEqual([
      ['Accept', 'application/json, text/plain, */*'],
      ['Content-Type', 'application/json'],
    ])
  })

  it.each([
    ['a request to the service starts the check', 'sign/text', ['tok-1', false]],
    ['user/launch starts it with skip', 'user/launch', ['tok-1', true]],
    ['a provider request starts it with skip', 'https://ocr.provider.test/x', ['tok-1', true]],
  ] as const)('%s', async (_name, url, expected) => {
    setUp(() => envelope(1))
    await client.post(url, {})
    expect(checks).toEqual([expected])
  })

  it('a failing signature skips the sending and reaches the caller unchanged', async () => {
    setUp(() => envelope(1))
    native.handlers.make_signature = () => {
      throw 'signing failed'
    }
    await expect(client.post('sign/text', {})).rejects.toBe('signing failed')
    expect(native.http).toEqual([])
  })

  it('a failing settings store skips the sending', async () => {
    setUp(() => envelope(1))
    native.handlers['plugin:store|get'] = () => {
      throw 'store unavailable'
    }
    await expect(client.post('user/check')).rejects.toBe('store unavailable')
    expect(native.http).toEqual([])
  })
})

describe('own-service replies', () => {
  it.each([
    ['code 1', 1],
    ['code 0 (a refusal)', 0],
    ['code 3 (a refused login)', 3],
    ['code 7', 7],
  ])('%s comes back as the envelope', async (_name, code) => {
    setUp(() => envelope(code, { reason: 'limited' }, 'busy'))
    await expect(client.post('sign/text', {})).resolves.toEqual({ code, msg: 'busy', data: { reason: 'limited' } })
  })

  it('code 2 fails with the signature error for the user', async () => {
    setUp(() => envelope(2, {}, 'bad sign'))
    const failure = await client.post('user/check').catch((e: unknown) => e)
    expect(failure).toMatchObject({ name: 'CustomErr', message: '接口签名错误', data: {} })
  })

  it('an envelope without a code passes on for the caller to judge', async () => {
    setUp(() => reply(200, { msg: 'odd' }))
    await expect(client.post('user/check')).resolves.toEqual({ msg: 'odd' })
  })

  it.each([
    ['an empty body', ''],
    ['a body that is not JSON', '<html>gateway</html>'],
    ['JSON that is no record', '[1,2]'],
    ['JSON null', 'null'],
  ])('%s fails with "error"', async (_name, body) => {
    setUp(() => reply(200, body))
    await expect(client.post('user/launch', { source: 'startup' })).rejects.toBe('error')
  })

  it('a body that is not UTF-8 fails with "error"', async () => {
    setUp(() => ({ status: 200, statusText: 'OK', headers: [], body: base64Of(new Uint8Array([0xff, 0xfe, 0x7b])) }))
    await expect(client.post('user/check')).rejects.toBe('error')
  })

  it('a status outside 200–299 is never unwrapped', async () => {
    setUp(() => reply(500, { code: 1, msg: 'ok', data: {} }))
    const failure = (await client.post('user/check').catch((e: unknown) => e)) as TransportError
    expect(failure).toBeInstanceOf(TransportError)
    expect(failure.message).toBe('Request failed with status code 500')
    expect(failure.response).toMatchObject({ status: 500, statusText: 'Internal Server Error' })
  })

  it('a large reply is decoded whole', async () => {
    const big = 'x'.repeat(3 * 1024 * 1024)
    setUp(() => envelope(1, { text: big }))
    const result = (await client.post('sign/text', {})) as { data: { text: string } }
    expect(result.data.text.length).toBe(big.length)
  })
})

describe('provider requests', () => {
  it('carry neither token nor signature and come back whole', async () => {
    setUp(() => reply(200, { code: 1, result: [1] }, [['X-Trace', 'abc']]))
    const result = await client.post('https://ocr.provider.test/v1', { img: 'AAA' })
    expect(native.callsOf('make_signature')).toEqual([])
    expect(sentJson()).toEqual({ img: 'AAA' })
    expect(result).toEqual({ data: { code: 1, result: [1] }, status: 200, statusText: 'OK', headers: { 'x-trace': 'abc' } })
  })

  it('a text body goes out as it is, with the caller’s content type', async () => {
    setUp(() => reply(200, '{}'))
    await client.post('https://ocr.provider.test/v1', 'img=AAA&lang=en', {
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    })
    expect(native.http[0].body).toEqual({ type: 'Text', payload: 'img=AAA&lang=en' })
    expect(native.http[0].headers).toContainEqual(['Content-Type', 'application/x-www-form-urlencoded'])
  })

  it('a caller’s content type wins over the JSON default', async () => {
    setUp(() => reply(200, '{}'))
    await client.post('https://ocr.provider.test/v1', { a: 1 }, { headers: { 'content-type': 'application/json; charset=utf-8' } })
    const types = native.http[0].headers.filter(([name]) => name.toLowerCase() === 'content-type')
    expect(types).toEqual([['content-type', 'application/json; charset=utf-8']])
  })

  it.each([
    ['bytes', new Uint8Array([1, 2, 3]), { type: 'Bytes', payload: 'AQID' }],
    ['an array buffer', new Uint8Array([255]).buffer, { type: 'Bytes', payload: '/w==' }],
  ])('%s is encoded for the shell', async (_name, body, expected) => {
    setUp(() => reply(200, '{}'))
    await client.post('https://ocr.provider.test/v1', body)
    expect(native.http[0].body).toEqual(expected)
  })

  it.each([
    ['members out of sorted order', '{"common":{"app_id":"x"},"business":{"ent":"e"},"data":{"image":"A"}}'],
    ['blanks and line breaks', '{ "b" : 1,\n  "a" : [ 2 , 3 ] }'],
    ['escapes and numbers a parser would rewrite', '{"u":"\\u00e9\\r\\n","n":1.0,"e":1e3,"big":12345678901234567890}'],
  ])('a text that is JSON (%s) goes out as the very text, labelled JSON', async (_name, text) => {
    setUp(() => reply(200, '{}'))
    await client.post('https://ocr.provider.test/v1', text)
    expect(native.http[0].body).toEqual({ type: 'Text', payload: text })
    expect(native.http[0].headers).toContainEqual(['Content-Type', 'application/json'])
  })

  it('a text that is JSON keeps the caller’s content type', async () => {
    setUp(() => reply(200, '{}'))
    await client.post('https://ocr.provider.test/v1', '{"a":1}', { headers: { 'Content-Type': 'text/plain' } })
    const types = native.http[0].headers.filter(([name]) => name.toLowerCase() === 'content-type')
    expect(types).toEqual([['Content-Type', 'text/plain']])
  })

  it('a GET has no body and keeps an absolute address', async () => {
    setUp(() => reply(200, 'plain'))
    await client.get('https://img.host.test/a.png?x=1', { responseType: 'text' })
    expect(native.http[0]).toMatchObject({ url: 'https://img.host.test/a.png?x=1', method: 'get' })
    expect(native.http[0].body).toBeUndefined()
  })

  it.each([
    ['json gives the parsed value', 'json', '{"a":1}', { a: 1 }],
    ['json of an unparsable body gives nothing', 'json', 'oops', undefined],
    ['text gives the text', 'text', '{"a":1}', '{"a":1}'],
    ['document gives the text', 'document', '<p>hi</p>', '<p>hi</p>'],
  ] as const)('response form: %s', async (_name, responseType, body, expected) => {
    setUp(() => reply(200, body))
    const result = (await client.get('https://p.test/x', { responseType })) as { data: unknown }
    expect(result.data).toEqual(expected)
  })

  it('response form arraybuffer gives the bytes, blob a binary object', async () => {
    setUp(() => ({ status: 200, statusText: 'OK', headers: [], body: base64Of(new Uint8Array([0, 200, 7])) }))
    const buffer = (await client.get('https://p.test/x', { responseType: 'arraybuffer' })) as { data: ArrayBuffer }
    expect([...new Uint8Array(buffer.data)]).toEqual([0, 200, 7])
    const blob = (await client.get('https://p.test/x', { responseType: 'blob' })) as { data: Blob }
    expect(blob.data.type).toBe('application/octet-stream')
    expect([...new Uint8Array(await blob.data.arrayBuffer())]).toEqual([0, 200, 7])
  })
})

describe('failures', () => {
  it.each([
    ['a known provider code after "code="', 'request failed, code=10313', 'appid不合法'],
    ['the last "code=" counts', 'code=1 then code=40200', '图片文字过于密集'],
    ['a message that is only the number', '10222', '上传数据超过最大限制'],
    ['text after the number is ignored', 'code=40304; retry later', '图片尺寸有问题'],
  ])('provider error body: %s', async (_name, message, expected) => {
    setUp(() => reply(400, { header: { code: 1, message } }))
    await expect(client.post('https://ocr.provider.test/v1', {})).rejects.toBe(expected)
  })

  it.each([
    ['a code the table lacks', { header: { message: 'code=99999' } }],
    ['a message without a number', { header: { message: 'code=abc' } }],
    ['a body without a header', { error: 'nope' }],
    ['a body that is not JSON', 'Bad Gateway'],
  ])('HTTP error with %s keeps the status failure', async (_name, body) => {
    setUp(() => reply(502, body))
    const failure = (await client.post('https://ocr.provider.test/v1', {}).catch((e: unknown) => e)) as TransportError
    expect(failure).toBeInstanceOf(TransportError)
    expect(failure.message).toBe('Request failed with status code 502')
    expect(failure.response?.status).toBe(502)
  })

  it.each([
    ['timed out', 'failed to execute API: Network Error: Io Error: timed out'],
    ['connection timed out', 'failed to execute API: Network Error: Io Error: connection timed out'],
  ])('the shell’s "%s" becomes the time-out failure', async (_name, text) => {
    setUp(() => Promise.reject(text))
    const failure = (await client.post('user/check').catch((e: unknown) => e)) as TransportError
    expect(failure).toBeInstanceOf(TransportError)
    expect(failure.message).toBe('timeout of 60000ms exceeded')
    expect(failure.code).toBe('ECONNABORTED')
  })

  it.each([
    ['one letter in another case', 'failed to execute API: Network Error: Io Error: Timed out'],
    ['a trailing full stop', 'failed to execute API: Network Error: Io Error: timed out.'],
    ['one letter missing', 'failed to execute API: Network Error: Io Error: timed ou'],
    ['a connection refusal', 'failed to execute API: Network Error: Io Error: connection refused'],
  ])('a shell text with %s passes on unchanged', async (_name, text) => {
    setUp(() => Promise.reject(text))
    await expect(client.post('user/check')).rejects.toBe(text)
  })

  it('a status without a reason phrase fails with its own text', async () => {
    setUp(() => reply(299, '{}'))
    const failure = await client.get('https://p.test/x').catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(Error)
    expect((failure as Error).message).toBe('Status code does not exist: 299')
  })

  it('every failure is noted in the debug output', async () => {
    setUp(() => Promise.reject('boom'))
    await client.post('user/check').catch(() => {})
    expect(console.debug).toHaveBeenCalledWith('response error', 'boom')
    expect(console.debug).toHaveBeenCalledWith('response error.response', undefined)
  })
})

describe('helpers', () => {
  it.each([
    ['https://h/api/', 'user/login', 'https://h/api/user/login'],
    ['https://h/api/', '/user/login', 'https://h/api/user/login'],
    ['https://h/api', 'user/login', 'https://h/api/user/login'],
    ['https://h/api//', '//user/login', 'https://h/api/user/login'],
    ['https://h/api/', 'https://other/x', 'https://other/x'],
  ])('joinUrl(%s, %s)', (base, path, expected) => {
    expect(joinUrl(base, path)).toBe(expected)
  })

  it.each([
    [60000, 60000],
    [1499, 1000],
    [1500, 2000],
    [400, 0],
  ])('roundTimeout(%i) = %i', (input, expected) => {
    expect(roundTimeout(input)).toBe(expected)
  })

  it('an odd time-out is rounded to whole seconds with a warning', async () => {
    native = fakeNative({ http: () => envelope(1), settings: { token: '' } })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const odd = createClient({ apiBase: API, secondaryHost: SECONDARY, timeoutMs: 2500 })
    await odd.post('user/check')
    expect(native.http[0].timeout).toEqual({ secs: 3, nanos: 0 })
    expect(warn).toHaveBeenCalledWith('Timeout of 2500ms rounded to 3000ms')
  })

  it.each([
    [200, 'OK'],
    [201, 'Created'],
    [204, 'No Content'],
    [400, 'Bad Request'],
    [401, 'Unauthorized'],
    [404, 'Not Found'],
    [429, 'Too Many Requests'],
    [502, 'Bad Gateway'],
    [504, 'Gateway Timeout'],
  ])('status %i reads "%s"', (status, text) => {
    expect(reasonPhrase(status)).toBe(text)
  })

  it.each([0, 299, 599, 1000])('status %i has no phrase', (status) => {
    expect(() => reasonPhrase(status)).toThrow(`Status code does not exist: ${status}`)
  })
})
