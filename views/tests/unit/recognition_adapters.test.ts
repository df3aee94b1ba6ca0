import { createHash } from 'node:crypto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { HttpRequest } from '@/bridge/http'
import {
  adapters,
  BAIDU_ERRORS,
  breakBase64Lines,
  getAdapter,
  prepareLatexBody,
  prepareTableSign,
  XUNFEI_ERRORS,
  YOUDAO_ERRORS,
  type Authorisation,
} from '@/recognition'
import { base64Of, fakeNative, reply, type FakeNative } from '../support/native'

const { youdao, xunfei, baidu, local } = adapters.text
const tencent = adapters.table.tencent
const formula = adapters.latex.xunfei

let native: FakeNative | undefined

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => {})
})

afterEach(() => {
  native?.restore()
  native = undefined
  vi.restoreAllMocks()
})

/** The provider answers every request with `body`; the requests are kept. */
function provider(body: unknown = {}, status = 200) {
  native = fakeNative({ http: () => reply(status, body) })
  return native
}

const sentText = (request: HttpRequest) => {
  if (request.body?.type !== 'Text') throw new Error(`body is ${request.body?.type}`)
  return request.body.payload
}
const header = (request: HttpRequest, name: string) =>
  request.headers.filter(([key]) => key.toLowerCase() === name.toLowerCase()).map(([, value]) => value)

/** Catches what a parse or format throws. */
function failure(action: () => unknown): { name?: string; message?: string } {
  try {
    action()
  } catch (error) {
    return error as { name?: string; message?: string }
  }
  throw new Error('did not fail')
}

const sha256 = (text: string, encoding: 'hex' | 'base64') => createHash('sha256').update(text, 'utf8').digest(encoding)

describe('Youdao text', () => {
  const line = (text: string, box = '0,0,10,0,10,5,0,5', lang = 'en') => ({ boundingBox: box, text, lang, words: [] })

  it.each([
    ['a region with one line ends it', [[line('a')]], [['a', true]]],
    ['a region with three lines ends with the last', [[line('a'), line('b'), line('c')]], [['a', undefined], ['b', undefined], ['c', true]]],
    ['each region ends its own paragraph', [[line('a'), line('b')], [line('c')]], [['a', undefined], ['b', true], ['c', true]]],
    ['no regions at all', [], []],
  ])('%s', (_name, regions, expected) => {
    const result = youdao.parse!({ errorCode: '0', Result: { regions: regions.map((lines) => ({ lines })) } })
    const records = youdao.format({ result }).result
    expect(records.map((r) => [r.words, r.break])).toEqual(expected)
    for (const record of records) expect(record.breakReason).toEqual([])
  })

  it('a reply without Result yields an empty list', () => {
    expect(youdao.format({ result: youdao.parse!({ errorCode: '0' }) }).result).toEqual([])
  })

  it('a rotated line keeps its four corners; width and height are its edge lengths', () => {
    const result = youdao.parse!({ errorCode: '0', Result: { regions: [{ lines: [line('rot', '10,10,50,40,35,60,-5,30', 'zh-CHS')] }] } })
    const [record] = youdao.format({ result }).result
    expect(record.vertexes_location).toEqual([
      { x: 10, y: 10 },
      { x: 50, y: 40 },
      { x: 35, y: 60 },
      { x: -5, y: 30 },
    ])
    expect(record.location).toEqual({ left: 10, top: 10, width: 50, height: 25 })
    expect(record.lang).toBe('zh-CHS')
  })

  it.each([
    ['1412', '超过最大识别字节数'],
    ['101', '缺少必填的参数'],
    ['108', '应用ID无效，注册账号，登录后台创建应用和实例并完成绑定，可获得应用ID和应用密钥等信息'],
    ['411', '访问频率受限,请稍后访问'],
    ['102', '不支持的语言类型'],
    ['13003', '表格识别图片过大'],
    ['15002', '图片过大（1M）'],
    ['3001', '不支持的语音格式'],
    ['99999', '未知错误'],
    ['', '未知错误'],
    ['abc', '未知错误'],
  ])('errorCode "%s" fails with "%s"', (code, message) => {
    expect(failure(() => youdao.parse!({ errorCode: code }))).toMatchObject({ name: 'CustomErr', message })
  })

  it('holds exactly the provider’s 129 codes', () => {
    const ranges =
      '101-114 201-203 205-207 301-304 401 402 411 412 1001-1004 1201 1301 1411 1412 2003-2006 2201 2301 2411 2412 3001-3010 3201 3301-3303 3411 3412 4001-4007 4201 4301 4303 4411 4412 5001-5006 5201 5301 5411 5412 9001-9005 9301 9303 9411 9412 10001 10002 10004 10201 10301 10411 10412 11001-11007 11201 11301 11303 11411 11412 12001-12006 13001-13004 13301 15001-15003 17001-17005'
    const codes = ranges.split(' ').flatMap((part) => {
      const [from, to = from] = part.split('-').map(Number)
      return Array.from({ length: to - from + 1 }, (_, i) => from + i)
    })
    expect(codes).toHaveLength(129)
    expect(Object.keys(YOUDAO_ERRORS).map(Number).sort((a, b) => a - b)).toEqual(codes)
    for (const text of Object.values(YOUDAO_ERRORS)) expect(text).toMatch(/\S/)
  })

  it('sends the service’s fields in their order, then the picture, form-encoded', async () => {
    const http = provider({ errorCode: '0' })
    const answer: Authorisation = {
      engine: 'youdao',
      url: 'https://openapi.youdao.test/ocrapi',
      params: { appKey: 'k', salt: 'a b', curtime: 1700000000, sign: 's/+=' },
    }
    const response = await youdao.request!(answer, 'ab+/cd==')
    expect(response.status).toBe(200)
    const [request] = http.http
    expect(request.url).toBe('https://openapi.youdao.test/ocrapi')
    expect(sentText(request)).toBe('appKey=k&salt=a+b&curtime=1700000000&sign=s%2F%2B%3D&img=ab%2B%2Fcd%3D%3D')
    expect(header(request, 'content-type')).toEqual(['application/x-www-form-urlencoded'])
    expect(answer.params).not.toHaveProperty('img')
  })
})

describe('iFlytek text', () => {
  const encoded = (document: unknown) => base64Of(JSON.stringify(document))
  const success = (document: unknown) => ({
    header: { code: 0, message: 'success' },
    payload: { recognizeDocumentRes: { text: encoded(document) } },
  })

  it('decodes the document as UTF-8 and turns each line into a record', () => {
    const document = {
      lines: [
        { text: '你好，世界', position: [0, 0, 100, 0, 100, 20, 0, 20] },
        { text: 'Größe', position: '5,30,65,30,65,50,5,50' },
      ],
    }
    const records = xunfei.format({ result: xunfei.parse!(success(document)) }).result
    expect(records.map((r) => r.words)).toEqual(['你好，世界', 'Größe'])
    expect(records[0]).toMatchObject({ location: { left: 0, top: 0, width: 100, height: 20 }, breakReason: [] })
    expect(records[0].break).toBeUndefined()
    expect(records[0].lang).toBeUndefined()
    expect(records[1].vertexes_location[2]).toEqual({ x: 65, y: 50 })
  })

  it.each([
    [10313, 'appid不合法'],
    [40200, '图片文字过于密集'],
    [10222, '上传数据超过最大限制'],
    [11200, '未知错误'],
  ])('header code %i fails with "%s"', (code, message) => {
    expect(failure(() => xunfei.parse!({ header: { code, message: 'x' } }))).toMatchObject({ name: 'CustomErr', message })
  })

  it.each([
    ['no header', { payload: {} }],
    ['a text that is not Base64', { header: { code: 0 }, payload: { recognizeDocumentRes: { text: '%%%' } } }],
    ['a document that is not JSON', { header: { code: 0 }, payload: { recognizeDocumentRes: { text: base64Of('not json') } } }],
    ['bytes that are not UTF-8', { header: { code: 0 }, payload: { recognizeDocumentRes: { text: base64Of(new Uint8Array([0xc3, 0x28])) } } }],
    ['no document at all', { header: { code: 0 }, payload: {} }],
  ])('%s fails with "未知错误"', (_name, body) => {
    expect(failure(() => xunfei.parse!(body))).toMatchObject({ name: 'CustomErr', message: '未知错误' })
  })

  it('puts the picture into the service’s body and sends that JSON as it was written', async () => {
    const http = provider(success({ lines: [] }))
    const params = { header: { app_id: 'a', status: 3 }, parameter: { s: { category: 'c' } }, payload: { image: { encoding: 'jpg', image: '', status: 3 } } }
    await xunfei.request!({ engine: 'xunfei', url: 'https://api.xf.test/v1/private/x?authorization=z', params }, 'QUJD')
    const [request] = http.http
    expect(request.url).toBe('https://api.xf.test/v1/private/x?authorization=z')
    expect(sentText(request)).toBe(
      '{"header":{"app_id":"a","status":3},"parameter":{"s":{"category":"c"}},"payload":{"image":{"encoding":"jpg","image":"QUJD","status":3}}}',
    )
    expect(header(request, 'content-type')).toEqual(['application/json'])
    expect(params.payload.image.image).toBe('')
  })
})

describe('Baidu text', () => {
  it.each([
    ['code and error_code 0', { code: 0, error_code: 0, words_result: [] }],
    ['neither code nor error_code', { words_result: [] }],
    ['a code that is no number', { code: 'ok', words_result: [] }],
  ])('%s is accepted', (_name, body) => {
    expect(baidu.parse!(body)).toBe(body)
  })

  it.each([
    ['code "5" with a message, before error_code', { code: '5', message: '服务繁忙', error_code: 216200 }, '服务繁忙'],
    ['a code without message', { code: 3 }, '未知错误'],
    ['error_code 216201', { error_code: 216201, error_msg: 'image format error' }, '上传的图片格式错误'],
    ['error_code 18', { error_code: '18' }, 'QPS超限额'],
    ['error_code 282810', { error_code: 282810 }, '图像识别错误'],
    ['an error_code missing from the table', { error_code: 999 }, '未知错误'],
  ])('%s fails with its text', (_name, body, message) => {
    expect(failure(() => baidu.parse!(body))).toMatchObject({ name: 'CustomErr', message })
  })

  it('holds the 38 codes of its table', () => {
    expect(Object.keys(BAIDU_ERRORS)).toHaveLength(38)
    expect(BAIDU_ERRORS[1]).toBe('服务器内部错误，请再次请求')
    expect(BAIDU_ERRORS[282809]).toBe('返回结果请求错误（不属于excel或json）')
  })

  it('copies location, words and corners as they are', () => {
    const entry = {
      words: '第一行',
      location: { left: 3, top: 4, width: 50, height: 12 },
      vertexes_location: [
        { x: 3, y: 4 },
        { x: 53, y: 4 },
        { x: 53, y: 16 },
        { x: 3, y: 16 },
      ],
    }
    const [record] = baidu.format({ result: baidu.parse!({ log_id: 1, words_result: [entry] }) }).result
    expect(record).toEqual({ ...entry, breakReason: [] })
  })

  it('sends the service’s fields and the picture as one JSON text', async () => {
    const http = provider({ words_result: [] })
    await baidu.request!({ engine: 'baidu', url: 'https://aip.baidu.test/ocr?access_token=t', params: { language_type: 'CHN_ENG', paragraph: 'false' } }, 'QUJD')
    expect(sentText(http.http[0])).toBe('{"language_type":"CHN_ENG","paragraph":"false","base64":"QUJD"}')
  })
})

describe('local text', () => {
  it('a line at 10,20 sized 100 × 30 has its last pixel at 109,49', () => {
    const output = JSON.stringify({ lines: [{ text: 'Local', boundingBox: [[10, 20], [100, 30]] }], size: [200, 100] })
    expect(local.format({ result: output }).result).toEqual([
      {
        location: { left: 10, top: 20, width: 100, height: 30 },
        words: 'Local',
        vertexes_location: [
          { x: 10, y: 20 },
          { x: 109, y: 20 },
          { x: 109, y: 49 },
          { x: 10, y: 49 },
        ],
        breakReason: [],
      },
    ])
  })

  it('the 25-character empty answer is an empty result', () => {
    expect(local.format({ result: '{"lines":[],"size":[0,0]}' }).result).toEqual([])
  })

  it.each([
    ['text that is not JSON', 'oops'],
    ['a box that is not two pairs', JSON.stringify({ lines: [{ text: 'a', boundingBox: [1, 2, 3, 4] }] })],
  ])('%s fails with a message', (_name, output) => {
    expect(failure(() => local.format({ result: output }))).toMatchObject({ name: 'CustomErr', message: '未知错误' })
  })

  it('has no request and no parse: the shell recognises', () => {
    expect(local.request).toBeUndefined()
    expect(local.parse).toBeUndefined()
  })
})

describe('malformed text replies', () => {
  it.each([
    ['Youdao: not JSON', () => youdao.parse!(undefined)],
    ['Youdao: regions of the wrong kind', () => youdao.format({ result: { regions: 'x' } })],
    ['Youdao: a box of seven numbers', () => youdao.format({ result: { regions: [{ lines: [{ boundingBox: '1,2,3,4,5,6,7', text: 'a' }] }] } })],
    ['Youdao: a text that is a list', () => youdao.format({ result: { regions: [{ lines: [{ boundingBox: '1,2,3,4,5,6,7,8', text: [] }] }] } })],
    ['iFlytek: a line without position', () => xunfei.format({ result: { lines: [{ text: 'a' }] } })],
    ['Baidu: not JSON', () => baidu.parse!(undefined)],
    ['Baidu: words_result of the wrong kind', () => baidu.format({ result: { words_result: {} } })],
    ['Baidu: an entry without location', () => baidu.format({ result: { words_result: [{ words: 'a' }] } })],
  ])('%s fails with "未知错误", never a script error', (_name, action) => {
    expect(failure(action)).toMatchObject({ name: 'CustomErr', message: '未知错误' })
  })

  it('a huge reply is read whole', () => {
    const words = 'x'.repeat(4 * 1024 * 1024)
    const body = JSON.parse(JSON.stringify({ words_result: [{ words, location: { left: 0, top: 0, width: 1, height: 1 } }] }))
    const [record] = baidu.format({ result: baidu.parse!(body) }).result
    expect(record.words.length).toBe(words.length)
  })
})

describe('Tencent table builder', () => {
  const image = 'iVBORw0KGgo+/=='
  // 2026-12-13 23:59:59.600 UTC: the time stamp rounds into the next day.
  const lateNight = Date.UTC(2026, 11, 13, 23, 59, 59, 600)

  it('builds the string to sign from the payload it will send', async () => {
    const sign = await prepareTableSign(image, { now: Date.UTC(2026, 11, 13, 8, 0, 0, 400), host: 'ocr.tencentcloudapi.com', secretId: 'AKID'.padEnd(36, '0') })
    const payload = `{"ImageBase64":"${image}"}`
    expect(sign.payload).toBe(payload)
    const canonical = ['POST', '/', '', 'content-type:application/json', 'host:ocr.tencentcloudapi.com', '', 'content-type;host', sha256(payload, 'hex')].join('\n')
    expect(sign.ymd).toBe('2026-12-13')
    expect(sign.strToSign).toBe(['TC3-HMAC-SHA256', String(Date.UTC(2026, 11, 13, 8) / 1000), '2026-12-13/ocr/tc3_request', sha256(canonical, 'hex')].join('\n'))
    expect(sign.headers).toEqual({
      'X-TC-Action': 'RecognizeTableOCR',
      'X-TC-Region': 'ap-beijing',
      'X-TC-Timestamp': String(Date.UTC(2026, 11, 13, 8) / 1000),
      'X-TC-Version': '2018-11-19',
      'Content-Type': 'application/json',
      Host: 'ocr.tencentcloudapi.com',
      Authorization: `TC3-HMAC-SHA256 Credential=${'AKID'.padEnd(36, '0')}/2026-12-13/ocr/tc3_request, SignedHeaders=content-type;host, Signature=`,
    })
  })

  it('the date follows the rounded time stamp, so both name the same day', async () => {
    const sign = await prepareTableSign(image, { now: lateNight, host: 'h' })
    expect(sign.headers['X-TC-Timestamp']).toBe(String(Date.UTC(2026, 11, 14) / 1000))
    expect(sign.ymd).toBe('2026-12-14')
  })

  it('sends the prefix immediately followed by the signature, and the hashed payload byte for byte', async () => {
    const http = provider({ Response: { Data: 'UEsDBA==', RequestId: 'r' } })
    const sign = await prepareTableSign(image, { host: 'ocr.tencentcloudapi.com' })
    const signature = 'f'.repeat(64)
    await tencent.request({ engine: 'tencent', url: 'https://ocr.tencentcloudapi.com/', params: { signature } }, image, sign)
    const [request] = http.http
    expect(header(request, 'authorization')).toEqual([sign.headers.Authorization + signature])
    expect(header(request, 'authorization')[0]).toMatch(/, Signature=f{64}$/)
    expect(header(request, 'host')).toEqual(['ocr.tencentcloudapi.com'])
    expect(sentText(request)).toBe(sign.payload)
    // What a provider recomputes from the request it received matches what was signed.
    const canonical = ['POST', '/', '', 'content-type:application/json', 'host:ocr.tencentcloudapi.com', '', 'content-type;host', sha256(sentText(request), 'hex')].join('\n')
    expect(sign.strToSign.split('\n')[3]).toBe(sha256(canonical, 'hex'))
  })

  it.each([
    ['Data', { Response: { Data: 'UEsDBA==' } }, { base64: 'UEsDBA==' }],
    ['neither Data nor Error', { Response: { RequestId: 'r' } }, { base64: '' }],
    ['no Response', {}, { base64: '' }],
  ])('a reply with %s', (_name, body, expected) => {
    expect(tencent.parse(body)).toEqual(expected)
  })

  it.each([
    ['an Error', { Response: { Error: { Code: 'AuthFailure.SignatureFailure', Message: 'The provided credentials could not be validated.' } } }, 'The provided credentials could not be validated.'],
    ['an Error without Message', { Response: { Error: { Code: 'X' } } }, '未知错误'],
    ['a body that is not JSON', undefined, '未知错误'],
    ['Data of the wrong kind', { Response: { Data: 5 } }, '未知错误'],
  ])('a reply with %s fails with its message', (_name, body, message) => {
    expect(failure(() => tencent.parse(body))).toMatchObject({ name: 'CustomErr', message })
  })
})

describe('iFlytek formula builder', () => {
  it.each([
    ['empty', 0, ''],
    ['76 characters: one line', 76, `${'A'.repeat(76)}\r\n`],
    ['77 characters: a second line of one', 77, `${'A'.repeat(76)}\r\nA\r\n`],
    ['152 characters: two full lines', 152, `${'A'.repeat(76)}\r\n${'A'.repeat(76)}\r\n`],
  ])('%s', (_name, length, expected) => {
    expect(breakBase64Lines('A'.repeat(length))).toBe(expected)
  })

  it('digests the exact JSON text it sends, members in their fixed order', async () => {
    const prepared = await prepareLatexBody('A'.repeat(77), { appId: '1a2b3c4d' })
    const text = `{"common":{"app_id":"1a2b3c4d"},"business":{"ent":"teach-photo-print","aue":"raw"},"data":{"image":"${'A'.repeat(76)}\\r\\nA\\r\\n"}}`
    expect(prepared.body).toBe(text)
    expect(prepared.digestBase64).toBe(`SHA-256=${sha256(text, 'base64')}`)
    expect(Object.keys(prepared.params)).toEqual(['common', 'business', 'data'])
  })

  it('sends that text with the service’s headers as the whole header set', async () => {
    const http = provider({ code: 0, data: { region: [] } })
    const prepared = await prepareLatexBody('QUJD')
    const headers = { 'Content-Type': 'application/json', Accept: 'application/json,version=1.0', Host: 'rest-api.xf.test', Date: 'd', Digest: prepared.digestBase64, Authorization: 'a' }
    await formula.request({ engine: 'xunfei', url: 'https://rest-api.xf.test/v2/itr', headers }, prepared)
    const [request] = http.http
    expect(sentText(request)).toBe(prepared.body)
    expect(Object.fromEntries(request.headers)).toEqual(headers)
  })

  it.each([
    ['code 0 yields data', { code: 0, data: { region: [{ type: 'text' }] } }, { region: [{ type: 'text' }] }],
  ])('%s', (_name, body, expected) => {
    expect(formula.parse(body)).toEqual(expected)
  })

  it.each([
    ['code 10222', { code: 10222, message: 'x' }, '上传数据超过最大限制'],
    ['code 40304', { code: 40304 }, '图片尺寸有问题'],
    ['a code outside the table', { code: 11201 }, '数学公式识别失败'],
    ['no code', { data: {} }, '数学公式识别失败'],
    ['a body that is not JSON', undefined, '数学公式识别失败'],
    ['code 0 without data', { code: 0 }, '数学公式识别失败'],
  ])('%s fails with its text', (_name, body, message) => {
    expect(failure(() => formula.parse(body))).toMatchObject({ name: 'CustomErr', message })
  })

  it('uses the transport’s table for iFlytek codes', () => {
    expect(XUNFEI_ERRORS).toEqual({ 10029: '服务调用失败', 10222: '上传数据超过最大限制', 10313: 'appid不合法', 40200: '图片文字过于密集', 40304: '图片尺寸有问题' })
  })
})

describe('registry', () => {
  it.each([
    ['text', ['youdao', 'xunfei', 'baidu', 'local']],
    ['table', ['tencent']],
    ['latex', ['xunfei']],
  ] as const)('%s holds its engines', (kind, engines) => {
    expect(Object.keys(adapters[kind])).toEqual(engines)
    for (const engine of engines) expect(getAdapter(kind, engine)).toBe(adapters[kind][engine])
  })

  it.each([
    ['text', 'tencent', 'Request failed, please try later.'],
    ['table', 'youdao', 'Request failed, please try later.'],
    ['latex', 'baidu', 'Request failed, please try later.'],
    ['text', 'toString', 'Request failed, please try later.'],
    ['text', undefined, 'Request failed, please try later.'],
  ] as const)('%s has no adapter "%s"', (kind, engine, message) => {
    expect(failure(() => getAdapter(kind, engine))).toMatchObject({ name: 'CustomErr', message, data: { kind, engine: engine ?? null } })
  })
})
