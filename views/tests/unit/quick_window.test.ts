// The quick window's pipeline through the real recognition core: only the native side
// (the bridge) is a stand-in, answering the service and the provider over its HTTP call,
// the tray, the clipboard, the window and the message box.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { ChainBreakErr } from '@/transport'
import { useQuickWindow } from '@/screens/quick/useQuickWindow'
import { envelope, fakeNative, reply, settle, type FakeNative } from '../support/native'

// The classifier's worker does not run here; its answer for every picture is given.
vi.mock('@/classifier', async (original) => ({
  ...(await original<typeof import('@/classifier')>()),
  loadClassifier: async () => ({ backend: 'test', simd: false }),
  classifyImage: async () => ({
    labels: ['idcardfg', 'text', 'table', 'latex', 'qrcode', 'barcode', 'idcardbg'],
    scores: [0.5, 0.2, 0.1, 0.1, 0.05, 0.03, 0.02],
  }),
}))

const PROVIDER = 'http://127.0.0.1:1/rest/2.0/ocr/v1/general'
const PICTURE = 'data:image/jpeg;base64,QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo='

let native: FakeNative
let stop: (() => void) | undefined
let providerStatus = 200
// When set, each provider request waits for this answer of its own (by arrival order).
let providerAnswers: Promise<{ status: number; words: string }>[] | null = null

function start(settings: Record<string, unknown> = {}, prepare?: (dataUrl: string) => Promise<string>) {
  native = fakeNative({
    settings,
    handlers: {
      set_tray_icon: () => null,
      'plugin:clipboard|write_text': () => null,
      'plugin:window|unminimize': () => null,
      'plugin:window|show': () => null,
      'plugin:window|set_focus': () => null,
      'plugin:window|set_always_on_top': () => null,
      local_ocr: () => JSON.stringify({ lines: [{ text: 'offline words', boundingBox: [[1, 2], [30, 10]] }], size: [40, 20] }),
    },
    http: (request) => {
      if (request.url.endsWith('sign/text')) return envelope(1, { engine: 'baidu', url: PROVIDER, params: {} })
      if (request.url === PROVIDER && providerAnswers) {
        const answer = providerAnswers[native.http.filter((seen) => seen.url === PROVIDER).length - 1]
        return answer.then(({ status, words }) =>
          reply(status, { words_result: [{ words, location: { left: 1, top: 2, width: 30, height: 10 }, vertexes_location: [] }] }),
        )
      }
      if (request.url === PROVIDER) {
        return reply(providerStatus, {
          words_result: [
            { words: '  first line ', location: { left: 1, top: 2, width: 30, height: 10 }, vertexes_location: [] },
            { words: 'a < b', location: { left: 1, top: 20, width: 30, height: 10 }, vertexes_location: [] },
          ],
        })
      }
      return reply(404)
    },
  })
  const quick = useQuickWindow({ prepare: prepare ?? (async (dataUrl) => dataUrl) })
  return quick
}

async function started(settings: Record<string, unknown> = {}, prepare?: (dataUrl: string) => Promise<string>) {
  const quick = start(settings, prepare)
  stop = await quick.start()
  return quick
}

/** Waits until the run that the event started has ended. */
async function runEnds(quick: ReturnType<typeof useQuickWindow>) {
  await settle()
  await vi.waitFor(() => expect(quick.isOcrProcessing.value).toBe(false))
  await settle()
}

const trayCalls = () => native.callsOf('set_tray_icon').map((call) => call.args.isProcessing)
const clipboardTexts = () => native.callsOf('plugin:clipboard|write_text').map((call) => call.args.text)
const messages = () => native.callsOf('plugin:dialog|message').map((call) => call.args.message)

afterEach(() => {
  stop?.()
  stop = undefined
  providerStatus = 200
  providerAnswers = null
  native.restore()
  vi.useRealTimers()
})

describe('a screenshot', () => {
  it('is recognised, copied trimmed, with the tray animating around the run and the window popping up', async () => {
    const quick = await started()
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    expect(trayCalls()).toEqual([true, false])
    expect(clipboardTexts()).toEqual(['first line \na < b'])
    expect(quick.imgDataUrl.value).toBe(PICTURE)
    expect(quick.imgDataName.value).toMatch(/^screenshot_\d{8}_\d{6}_[0-9a-z]{8}\.jpeg$/)
    expect(quick.textResultPreview.value).toBe('<p>  first line </p><p>a &lt; b</p><p></p>')
    expect(native.callsOf('plugin:window|set_focus')).toHaveLength(1)
    expect(messages()).toEqual([])
  })

  it.each([
    ['should_copy_result off: nothing is copied', { should_copy_result: false }, [true, false], 0, 1],
    ['should_tray_loading off: the tray is left alone', { should_tray_loading: false }, [], 1, 1],
    ['should_pop_window off: the window is not brought forward', { should_pop_window: false }, [true, false], 1, 0],
  ])('%s', async (_name, settings, tray, copies, focuses) => {
    const quick = await started(settings)
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    expect(trayCalls()).toEqual(tray)
    expect(clipboardTexts()).toHaveLength(copies)
    expect(native.callsOf('plugin:window|set_focus')).toHaveLength(focuses)
  })

  it('a choose-file event names the picture after the path', async () => {
    const quick = await started()
    native.emit('lumecta://choose_file', { file_path: '/home/u/scans/receipt.final.png', data_url: PICTURE })
    await runEnds(quick)
    expect(quick.imgDataName.value).toBe('receipt.final.png')
  })
})

describe('drops', () => {
  const file = (name: string, type: string) => new File(['QUJD'], name, { type })

  it('takes the first picture, WebP included, and names the files of other types in one notice', async () => {
    const quick = await started({ should_copy_result: false })
    quick.dropFiles([file('notes.txt', 'text/plain'), file('photo.webp', 'image/webp'), file('doc.pdf', 'application/pdf')])
    await vi.waitFor(() => expect(quick.imgDataName.value).toBe('photo.webp'))
    await runEnds(quick)
    const notices = [...document.querySelectorAll('.notice')].map((n) => n.textContent)
    expect(notices).toContain('Not added: notes.txt (unsupported file type), doc.pdf (unsupported file type)')
  })
})

describe('failures', () => {
  it('a provider status other than 200 shows the API text in a message box; the picture stays, the results stay empty, the tray stops', async () => {
    providerStatus = 202
    const quick = await started()
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    expect(messages()).toEqual(['API request failed, please try again later'])
    expect(quick.imgDataUrl.value).toBe(PICTURE)
    expect(quick.slots.value.textResult).toBeNull()
    expect(trayCalls()).toEqual([true, false])
    expect(clipboardTexts()).toEqual([])
  })

  it('a picture that cannot be prepared shows the preparation text', async () => {
    const quick = await started({}, async () => {
      throw new Error('Failed to load the image.')
    })
    native.emit('lumecta://screenshot', { data_url: 'data:image/png;base64,bm90IGEgcG5n' })
    await runEnds(quick)
    expect(messages()).toEqual(['Failed to load the image.'])
    expect(trayCalls()).toEqual([true, false])
  })

  it('a chain break ends the run without any message', async () => {
    const quick = await started({}, async () => {
      throw new ChainBreakErr('stop here')
    })
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    expect(messages()).toEqual([])
    expect(trayCalls()).toEqual([true, false])
  })

  it('a QR route on a picture that cannot be decoded fails with the QR text', async () => {
    const quick = await started()
    quick.imgClassChange('qrcode')
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    expect(messages()).toEqual(['QR code parsing error'])
  })
})

describe('overlapping runs', () => {
  /** A provider answer the test gives when it chooses. */
  function held() {
    let give!: (answer: { status: number; words: string }) => void
    const answer = new Promise<{ status: number; words: string }>((resolve) => (give = resolve))
    return { answer, give }
  }
  const providerRequests = () => native.http.filter((request) => request.url === PROVIDER).length
  const SECOND = 'data:image/jpeg;base64,U0VDT05EIFBJQ1RVUkUgT0YgVEhFIFRFU1Q='

  /** Two screenshots in a row, both waiting for their provider answers. */
  async function twoPicturesWaiting() {
    const [first, second] = [held(), held()]
    providerAnswers = [first.answer, second.answer]
    const quick = await started()
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await vi.waitFor(() => expect(providerRequests()).toBe(1))
    native.emit('lumecta://screenshot', { data_url: SECOND })
    await vi.waitFor(() => expect(providerRequests()).toBe(2))
    return { quick, first, second }
  }

  it.each([
    ['a late answer', { status: 200, words: 'words of the first picture' }],
    ['a late failure', { status: 202, words: '' }],
  ])('%s about an earlier picture is dropped: the latest picture keeps its result, and no message is shown', async (_name, late) => {
    const { quick, first, second } = await twoPicturesWaiting()

    second.give({ status: 200, words: 'words of the second picture' })
    await settle()
    // The first picture's run still waits: the tray keeps animating for it.
    expect(trayCalls()).toEqual([true, true])
    first.give(late)
    await runEnds(quick)

    expect(quick.imgDataUrl.value).toBe(SECOND)
    expect(quick.slots.value.textResult?.map((line) => line.words)).toEqual(['words of the second picture'])
    expect(clipboardTexts()).toEqual(['words of the second picture'])
    expect(messages()).toEqual([])
    expect(trayCalls()).toEqual([true, true, false])
  })

  it('the window stays busy while the latest run waits, even when an earlier one ends first; removing the picture drops its run', async () => {
    const { quick, first, second } = await twoPicturesWaiting()
    first.give({ status: 200, words: 'words of the first picture' })
    await settle()
    expect(quick.isOcrProcessing.value).toBe(true)
    expect(quick.slots.value.textResult).toBeNull()

    quick.removeFiles()
    expect(quick.isOcrProcessing.value).toBe(false)
    second.give({ status: 200, words: 'words of the second picture' })
    await settle()
    expect(quick.imgDataUrl.value).toBe('')
    expect(quick.slots.value.textResult).toBeNull()
    expect(clipboardTexts()).toEqual([])
    expect(trayCalls()).toEqual([true, true, false])
  })
})

describe('a newer picture still being prepared', () => {
  const NEWER = 'data:image/jpeg;base64,TkVXRVIgUElDVFVSRSBPRiBUSEUgVEVTVA=='

  type Quick = ReturnType<typeof useQuickWindow>
  const signs = () => native.http.filter((r) => r.url.endsWith('sign/text')).length

  /**
   * A picture recognised and shown, then a newer one whose preparation waits until the
   * test calls `finishPreparing`.
   */
  async function newerHeldBack() {
    let finishPreparing!: () => void
    const preparing = new Promise<void>((resolve) => (finishPreparing = resolve))
    const quick = await started({}, async (dataUrl) => {
      if (dataUrl === NEWER) await preparing
      return dataUrl
    })
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    native.emit('lumecta://screenshot', { data_url: NEWER })
    return { quick, finishPreparing }
  }

  it.each([
    ['a class change', (quick: Quick) => quick.imgClassChange('text'), 1],
    ['a redo', (quick: Quick) => quick.redoImageHandle(), 1],
    ['a delete', (quick: Quick) => quick.removeFiles(), 0],
  ])('is shown, recognised and copied after %s of the picture shown', async (_name, act, reruns) => {
    const { quick, finishPreparing } = await newerHeldBack()
    await settle()
    expect(quick.isOcrProcessing.value).toBe(true)

    act(quick)
    // The run the action started on the picture shown ends before the newer picture is ready.
    await vi.waitFor(() => expect(clipboardTexts()).toHaveLength(1 + reruns))
    await settle()
    finishPreparing()
    await vi.waitFor(() => expect(quick.imgDataUrl.value).toBe(NEWER))
    await runEnds(quick)

    expect(signs()).toBe(2 + reruns)
    expect(quick.slots.value.textResult?.map((line) => line.words)).toEqual(['  first line ', 'a < b'])
    expect(clipboardTexts()).toHaveLength(2 + reruns)
    expect(trayCalls()).toEqual([true, false, true, false])
    expect(messages()).toEqual([])
  })

  it('keeps the window busy while it is prepared, even when the run of the picture shown ends first', async () => {
    const { quick, finishPreparing } = await newerHeldBack()
    quick.redoImageHandle()
    await vi.waitFor(() => expect(signs()).toBe(2))
    await settle()
    expect(quick.isOcrProcessing.value).toBe(true)
    finishPreparing()
    await vi.waitFor(() => expect(quick.imgDataUrl.value).toBe(NEWER))
    await runEnds(quick)
    expect(quick.isOcrProcessing.value).toBe(false)
  })
})

describe('the window comes forward before recognition', () => {
  it('restores, shows and focuses the window, in that order, before the recognition is authorised', async () => {
    let focus!: () => void
    const focused = new Promise<null>((resolve) => (focus = () => resolve(null)))
    const quick = start()
    native.handlers['plugin:window|set_focus'] = () => focused
    stop = await quick.start()
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await vi.waitFor(() => expect(native.callsOf('plugin:window|set_focus')).toHaveLength(1))
    await settle()
    expect(native.http).toEqual([])
    focus()
    await runEnds(quick)
    const order = native.calls.map((c) => c.cmd).filter((cmd) => cmd.startsWith('plugin:window|') || cmd === 'plugin:http|fetch')
    expect(order.slice(0, 4)).toEqual(['plugin:window|unminimize', 'plugin:window|show', 'plugin:window|set_focus', 'plugin:http|fetch'])
  })
})

describe('the log', () => {
  const logged = () => native.callsOf('plugin:log|log').map((c) => c.args)

  it('the classifier\'s labels and scores are written in their order; an identity card front is read as text', async () => {
    const quick = await started({ should_parse_img_class: true })
    quick.imgClassChange('table')
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    expect(logged()).toContainEqual({
      level: 3,
      message: 'classify [["idcardfg","text","table","latex","qrcode","barcode","idcardbg"],[0.5,0.2,0.1,0.1,0.05,0.03,0.02]]',
    })
    expect(quick.imgClass.value).toBe('text')
    expect(clipboardTexts()).toEqual(['first line \na < b'])
  })

  it('a failed run is written to the log file, not only to the debug output', async () => {
    providerStatus = 202
    const quick = await started()
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    expect(logged()).toContainEqual({ level: 4, message: 'imageHandle err ["API request failed, please try again later"]' })
  })
})

describe('the automatic copy', () => {
  it('shows the same check mark as the copy button, for 2000 ms', async () => {
    const quick = await started()
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    expect(clipboardTexts()).toEqual(['first line \na < b'])
    expect(quick.isCopySuccess.value).toBe(true)
    await new Promise((resolve) => setTimeout(resolve, 2100))
    expect(quick.isCopySuccess.value).toBe(false)
  })
})

describe('classes', () => {
  it('offline, a table falls back to text recognised by local_ocr with the language list; three classes are offered', async () => {
    const quick = await started({ should_offline: true, ocr_text_lang: 'en-US' })
    quick.imgClass.value = 'table'
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    expect(quick.imgClass.value).toBe('text')
    expect(native.callsOf('local_ocr').map((c) => c.args)).toEqual([{ lang: 'en-US', dataurl: PICTURE }])
    expect(clipboardTexts()).toEqual(['offline words'])
    expect(quick.imgClasses.value.map((o) => o.value)).toEqual(['text', 'qrcode', 'barcode'])
  })

  it('a class change reruns the shown picture without the tray; without a picture it only changes the selector', async () => {
    const quick = await started()
    quick.imgClassChange('latex')
    await settle()
    expect(native.http).toHaveLength(0)
    expect(quick.imgClass.value).toBe('latex')

    quick.imgClassChange('text')
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    const trayBefore = trayCalls().length
    quick.redoImageHandle()
    await runEnds(quick)
    expect(trayCalls()).toHaveLength(trayBefore)
    expect(native.http.filter((r) => r.url.endsWith('sign/text'))).toHaveLength(2)
  })

  it('the settings follow the store: turning offline on later narrows the classes', async () => {
    const quick = await started()
    expect(quick.imgClasses.value).toHaveLength(5)
    await native.handlers['plugin:store|set']?.({ path: 'settings.json', key: 'should_offline', value: true })
    native.emit('store://change', { path: 'settings.json', key: 'should_offline', value: true })
    expect(quick.imgClasses.value).toHaveLength(3)
  })
})

describe('copy button and toggles', () => {
  it('ignores a second press within 2000 ms and copies the text untrimmed', async () => {
    const quick = await started({ should_copy_result: false })
    native.emit('lumecta://screenshot', { data_url: PICTURE })
    await runEnds(quick)
    vi.useFakeTimers()
    await quick.doCopy()
    await quick.doCopy()
    expect(clipboardTexts()).toEqual(['  first line \na < b\n\n'])
    expect(quick.isCopySuccess.value).toBe(true)
    vi.advanceTimersByTime(2000)
    expect(quick.isCopySuccess.value).toBe(false)
    await quick.doCopy()
    expect(clipboardTexts()).toHaveLength(2)
  })

  it('each toggle flips its setting and saves it', async () => {
    const quick = await started()
    await quick.toggleWindowPin()
    await quick.toggleImgDisplay()
    expect(native.store.get('should_window_pin')).toBe(true)
    expect(native.store.get('should_img_display')).toBe(false)
    expect(native.callsOf('plugin:store|save').length).toBeGreaterThanOrEqual(2)
    await settle()
    expect(native.callsOf('plugin:window|set_always_on_top').map((c) => c.args.onTop)).toEqual([true])
  })

  it('exports TXT under the picture\'s base name and says "File saved"; an empty result exports nothing', async () => {
    const quick = await started({ should_copy_result: false, export_file_name_format: '{f}' })
    native.handlers['plugin:dialog|save'] = (args) => `/tmp/${String(args.defaultPath)}`
    native.handlers.save_file_b64 = () => null
    await quick.exportTxt()
    expect(native.callsOf('plugin:dialog|save')).toHaveLength(0)

    native.emit('lumecta://choose_file', { file_path: '/pics/photo.final.png', data_url: PICTURE })
    await runEnds(quick)
    await quick.exportTxt()
    expect(native.callsOf('plugin:dialog|save').map((c) => c.args)).toEqual([
      { defaultPath: 'photo.final.txt', filters: [{ name: '*', extensions: ['txt'] }] },
    ])
    const saved = native.callsOf('save_file_b64').map((c) => c.args)
    expect(saved).toHaveLength(1)
    expect(saved[0].file).toBe('/tmp/photo.final.txt')
    expect(new TextDecoder().decode(Uint8Array.from(atob(String(saved[0].b64)), (ch) => ch.charCodeAt(0)))).toBe(
      '  first line \na < b\n\n',
    )
    expect(document.body.textContent).toContain('File saved')
  })
})

