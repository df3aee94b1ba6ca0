import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { HttpReply, HttpRequest } from '@/bridge/http'
import { setLocale, type LocaleCode } from '@/i18n'
import {
  abbreviateBase64,
  authoriseLatex,
  authoriseTable,
  authoriseText,
  makeBatchId,
  makeBatchNonce,
  newBatch,
} from '@/recognition'
import { envelope, fakeNative, type FakeNative } from '../support/native'

let native: FakeNative | undefined

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => {})
})

afterEach(() => {
  native?.restore()
  native = undefined
  setLocale('en')
  vi.restoreAllMocks()
})

/** The service answers every call with `answer`. */
function service(answer: HttpReply | ((request: HttpRequest) => HttpReply)) {
  native = fakeNative({ http: typeof answer === 'function' ? answer : () => answer, settings: { token: 'tok' } })
  return native
}

/** The JSON text handed to make_signature for the n-th call: the fields the caller sent, in order. */
const signedText = (n = 0) => String(native!.callsOf('make_signature')[n].args.json)
const sentPath = (n = 0) => native!.http[n].url.replace(/^.*\/api\//, '')

const failureOf = (promise: Promise<unknown>) => promise.then(() => undefined, (error: unknown) => error)

describe('abbreviated picture text', () => {
  const b64 = (length: number) => Array.from({ length }, (_, i) => 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'[i % 64]).join('')

  it.each([
    ['empty', '', ''],
    ['20 characters are sent whole', b64(20), b64(20)],
    ['21 characters: first 10, "21", last 10', b64(21), `${b64(21).slice(0, 10)}21${b64(21).slice(11)}`],
  ])('%s', (_name, input, expected) => {
    expect(abbreviateBase64(input)).toBe(expected)
  })

  it('150000 characters become 26', () => {
    const text = b64(150000)
    const short = abbreviateBase64(text)
    expect(short).toHaveLength(26)
    expect(short).toBe(`${text.slice(0, 10)}150000${text.slice(-10)}`)
  })
})

describe('requests', () => {
  it.each([
    ['sign/text alone carries no batchId at all', () => authoriseText('QUJD'), 'sign/text', '{"base64":"QUJD","token":"tok"}'],
    ['sign/text in a batch', () => authoriseText('QUJD', 'b-1'), 'sign/text', '{"base64":"QUJD","batchId":"b-1","token":"tok"}'],
    ['sign/table', () => authoriseTable('2026-12-13', 'TC3\nx'), 'sign/table', '{"ymd":"2026-12-13","strToSign":"TC3\\nx","token":"tok"}'],
    ['sign/latex alone', () => authoriseLatex('SHA-256=abc'), 'sign/latex', '{"digestBase64":"SHA-256=abc","token":"tok"}'],
    ['sign/latex in a batch', () => authoriseLatex('SHA-256=abc', 'b-2'), 'sign/latex', '{"digestBase64":"SHA-256=abc","batchId":"b-2","token":"tok"}'],
    ['sign/batch/new with a nonce', () => newBatch('b-3', 4, 'o12345678'), 'sign/batch/new', '{"batchId":"b-3","batchCount":4,"batchNonce":"o12345678","token":"tok"}'],
    ['sign/batch/new without a nonce', () => newBatch('b-4', 1), 'sign/batch/new', '{"batchId":"b-4","batchCount":1,"token":"tok"}'],
  ])('%s', async (_name, call, path, fields) => {
    service(envelope(1, { engine: 'youdao', url: 'u', params: {} }))
    await call()
    expect(sentPath()).toBe(path)
    expect(signedText()).toBe(fields)
  })

  it('a granted answer is its data', async () => {
    const data = { engine: 'xunfei', url: 'https://p.test/x', headers: { Digest: 'd' } }
    service(envelope(1, data))
    await expect(authoriseLatex('SHA-256=x')).resolves.toEqual(data)
  })

  it('a granted batch with empty data still goes on with the client’s id', async () => {
    service(envelope(1, {}))
    await expect(newBatch('b-5', 2)).resolves.toBe('b-5')
  })
})

describe('refusals: one envelope test for all four calls', () => {
  const calls = [
    ['sign/text', () => authoriseText('QUJD')],
    ['sign/table', () => authoriseTable('2026-12-13', 's')],
    ['sign/latex', () => authoriseLatex('SHA-256=x')],
    ['sign/batch/new', () => newBatch('b', 1)],
  ] as const

  it.each(calls)('%s refused as "limited" shows the busy text, never msg', async (_path, call) => {
    service(envelope(0, { reason: 'limited' }, 'Too many recognitions, wait a minute'))
    expect(await failureOf(call())).toMatchObject({ name: 'CustomErr', message: 'The server is busy, please try again later' })
  })

  it.each(calls)('%s refused for another reason shows msg', async (_path, call) => {
    service(envelope(0, { reason: 'login' }, 'Please log in first'))
    expect(await failureOf(call())).toMatchObject({ name: 'CustomErr', message: 'Please log in first', data: { reason: 'login' } })
  })

  it.each([
    ['empty data', {}],
    ['no data', null],
  ])('a refusal with %s shows msg', async (_name, data) => {
    service(envelope(0, data, '服务暂不可用'))
    expect(await failureOf(authoriseText('QUJD'))).toMatchObject({ name: 'CustomErr', message: '服务暂不可用' })
  })

  it.each([
    ['en', 'The server is busy, please try again later'],
    ['zh', '服务器压力过大，请稍后再试'],
    ['zhtw', '服務器壓力過大，請稍後再試'],
    ['ja', 'サーバーが混雑しているため、後で再試行してください'],
  ] as const)('the busy text in %s', async (locale: LocaleCode, text) => {
    setLocale(locale)
    service(envelope(0, { reason: 'limited' }, 'msg'))
    expect(await failureOf(authoriseText('QUJD'))).toMatchObject({ message: text })
  })

  it('a rejected signature fails with the transport’s text', async () => {
    service(envelope(2, {}, 'bad sign'))
    expect(await failureOf(authoriseText('QUJD'))).toMatchObject({ name: 'CustomErr', message: '接口签名错误' })
  })

  it('a failed connection reaches the caller unchanged', async () => {
    native = fakeNative({ http: () => Promise.reject('failed to execute API: Network Error: Connect Error: refused'), settings: { token: '' } })
    expect(await failureOf(newBatch('b', 1))).toBe('failed to execute API: Network Error: Connect Error: refused')
  })
})

describe('batch values', () => {
  it('batch ids are lower-case time-based UUIDs, new for every batch', () => {
    const first = makeBatchId()
    const second = makeBatchId()
    for (const id of [first, second]) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(first).not.toBe(second)
  })

  it.each([
    ['after a PDF import the letter lies in a–n', true, /^[a-n][0-9a-z]{8}$/, 'a', 'n'],
    ['otherwise in o–z', false, /^[o-z][0-9a-z]{8}$/, 'o', 'z'],
  ])('%s', (_name, fromPdf, pattern, low, high) => {
    const nonces = Array.from({ length: 500 }, () => makeBatchNonce(fromPdf))
    expect(nonces.filter((nonce) => !pattern.test(nonce))).toEqual([])
    const letters = new Set(nonces.map((nonce) => nonce[0]))
    // Every letter of the range turns up: the draw covers the whole range.
    expect(letters.has(low) && letters.has(high)).toBe(true)
  })
})
