// The formula and table screens' runs through the real recognition core; only the
// native side (the bridge) is a stand-in, answering the service over its HTTP call.
import { afterEach, describe, expect, it } from 'vitest'
import type { HttpRequest } from '@/bridge/http'
import { useFormulaScreen } from '@/screens/formula/useFormulaScreen'
import { useTableScreen } from '@/screens/table/useTableScreen'
import { envelope, fakeNative, reply, settle, type FakeNative } from '../support/native'

let native: FakeNative

function bodyOf(request: HttpRequest): Record<string, unknown> {
  const body = request.body
  if (body?.type === 'Json') return body.payload as Record<string, unknown>
  if (body?.type === 'Text') return JSON.parse(body.payload) as Record<string, unknown>
  return {}
}

// The service opens batches; every authorisation of a picture is refused as busy.
function start() {
  native = fakeNative({
    http: (request) => {
      if (request.url.endsWith('sign/batch/new')) return envelope(1, {})
      if (request.url.endsWith('sign/latex') || request.url.endsWith('sign/table')) return envelope(0, { reason: 'limited' }, 'refused')
      return reply(404)
    },
  })
}

const bodies = (path: string) => native.http.filter((r) => r.url.endsWith(path)).map(bodyOf)
const picture = (i: number) => ({ hash: `h${i}`, name: `p${i}.png`, dataUrl: `data:image/jpeg;base64,QUJD${'x'.repeat(i)}` })

afterEach(() => {
  native.restore()
  document.body.innerHTML = ''
})

describe('formula screen runs', () => {
  it('two pictures not successful beside one success open a batch of 2 without a nonce, and failures inside it show no notice', async () => {
    start()
    const screen = useFormulaScreen()
    for (let i = 0; i < 3; i++) screen.list.add(picture(i))
    Object.assign(screen.list.images.h1, { status: 'solved', isSuccess: true, result: { region: [] } })
    await screen.beginConvert()
    await settle()
    const [batch] = bodies('sign/batch/new')
    expect(batch.batchCount).toBe(2)
    expect(batch).not.toHaveProperty('batchNonce')
    const signs = bodies('sign/latex')
    expect(signs).toHaveLength(2)
    for (const sign of signs) {
      expect(sign.batchId).toBe(batch.batchId)
      expect(typeof sign.digestBase64).toBe('string')
    }
    expect(screen.list.records.value.map((r) => [r.hash, r.isSuccess])).toEqual([['h0', false], ['h1', true], ['h2', false]])
    expect(document.querySelector('.notice-error')).toBeNull()
  })

  it('one picture alone opens no batch and its failure shows a notice', async () => {
    start()
    const screen = useFormulaScreen()
    screen.list.add(picture(0))
    await screen.beginConvert()
    await settle()
    expect(bodies('sign/batch/new')).toEqual([])
    expect(bodies('sign/latex')[0]).not.toHaveProperty('batchId')
    expect(document.querySelector('.notice-error')?.textContent).toBeTruthy()
  })
})

describe('table screen', () => {
  it('a drop of several files adds nothing; "Begin Convert" signs the one picture with ymd and strToSign, never as a batch', async () => {
    start()
    const screen = useTableScreen()
    const file = (name: string) => new File([new Uint8Array([1, 2, 3])], name, { type: 'image/png' })
    await screen.dropFiles([file('a.png'), file('b.png')])
    expect(screen.list.records.value).toEqual([])

    screen.list.add(picture(0))
    await screen.beginConvert()
    await settle()
    expect(bodies('sign/batch/new')).toEqual([])
    const [sign] = bodies('sign/table')
    expect(sign).toMatchObject({ ymd: expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/), strToSign: expect.any(String) })
    expect(sign).not.toHaveProperty('batchId')
    expect(screen.list.images.h0).toMatchObject({ status: 'solved', isSuccess: false })
    expect(document.querySelector('.notice-error')?.textContent).toBeTruthy()
  })
})

describe('select dialogs', () => {
  it.each([
    ['the table screen names its picture filter', () => useTableScreen().selectFile(), false, 'Pictures'],
    ['the formula screen keeps the filter named "*"', () => useFormulaScreen().selectFiles(), true, '*'],
  ])('%s; both list WebP', async (_name, select, multiple, name) => {
    start()
    native.handlers['plugin:dialog|open'] = () => null
    await select()
    expect(native.callsOf('plugin:dialog|open').map((call) => call.args)).toEqual([
      { multiple, directory: false, filters: [{ name, extensions: ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'svg', 'webp'] }] },
    ])
  })
})
