// The quick window's state and behaviour, apart from its layout: the settings it
// follows, the picture and the five result slots, intake from every source, the
// recognition pipeline with the tray around it, previews, copy and export. The view
// component adds what needs the page: panning, the divider, the wheel and the keys.
import { computed, nextTick, reactive, ref, shallowRef, watch } from 'vue'
import { listen } from '@/bridge'
import { setTrayIcon } from '@/bridge/commands'
import { writeText } from '@/bridge/clipboard'
import { appWindow } from '@/bridge/window'
import type { IconName } from '@/components/icons'
import { classifyImage, loadClassifier, quickClass } from '@/classifier'
import { reportSkipped } from '@/components/pictureIntake'
import { dialogs } from '@/frame/dialogs'
import { log } from '@/log'
import { currentLocale, t } from '@/i18n'
import { baseNameOfPath, downloadPicture, madeUpName, preparePicture, readFile, readPath } from '@/intake'
import { saveExport, textToDocx, textToTxt, baseNameOf } from '@/export'
import { recognizeLatex, recognizeLocalText, recognizeTable, recognizeText } from '@/recognition'
import { settings } from '@/settings'
import { CustomErr, failureText, isChainBreakErr } from '@/transport'
import { decodeCode, startDecoder } from './codes'
import type { BarcodeRecord, QrcodeRecord } from './codes/decode'
import { loadOnce } from './lazy'
import {
  barcodeCopyText,
  codePreview,
  emptySlots,
  latexCopyText,
  latexPreview,
  qrcodeCopyText,
  tableCopyText,
  tablePreview,
  textCopyText,
  textPreview,
  type ImgClass,
  type LatexResult,
  type ResultSlots,
  type TableResult,
} from './results'
import {
  classifyPaste,
  classOptions,
  firstAcceptedFile,
  offlineClass,
  unsupportedFiles,
  OPEN_DIALOG_EXTENSIONS,
  routeOf,
  type RouteName,
} from './rules'
import { readSheets, type Sheet } from './table'

/** How long the copy button shows its check mark after a copy. */
const COPIED_MS = 2000

export interface QuickWindowOptions {
  /**
   * The text editor's content as HTML once the user has edited it, otherwise undefined:
   * copies and exports take the user's edits, and until then the result text itself (the
   * editor drops runs of spaces and spaces at line edges when it loads a text).
   */
  editedHtml?: () => string | undefined
  /** Prepares a new picture; the shared preparation unless a test hands in its own. */
  prepare?: (dataUrl: string) => Promise<string>
}

export type NewImage = { name: string; dataUrl: string } | { file: File; name: string }

export interface ResultButton {
  icon: IconName
  tip: string
  action: () => unknown
  label: string
  filled?: boolean
}

export function useQuickWindow(options: QuickWindowOptions = {}) {
  const prepare = options.prepare ?? preparePicture

  // ---- settings followed by the window ----------------------------------------------

  /** The keys the window follows, in the order they are read at start, with their defaults. */
  const SETTING_DEFAULTS = {
    should_offline: false,
    should_copy_result: true,
    should_pop_window: true,
    should_parse_img_class: false,
    should_compose_text: true,
    should_window_pin: false,
    should_img_display: true,
    should_tray_loading: true,
    should_show_btn_tips: true,
    export_file_name_format: '{y}{m}{d}_{f}',
    ocr_text_lang: 'zh-Hans,zh-Hant,en-US',
    capture_mode: 'general',
  }
  type SettingKey = keyof typeof SETTING_DEFAULTS
  const opts = reactive({ ...SETTING_DEFAULTS })

  function applySetting(key: SettingKey, value: unknown) {
    const fallback = SETTING_DEFAULTS[key]
    ;(opts as Record<SettingKey, unknown>)[key] = typeof value === typeof fallback ? value : fallback
  }

  // ---- view state --------------------------------------------------------------------

  const imgClass = ref<ImgClass>('text')
  const imgClasses = computed(() => classOptions(currentLocale.value, opts.should_offline))
  const imgDataUrl = ref('')
  const imgDataName = ref('')
  const imgScale = ref(1)
  const imgTransX = ref(0)
  const imgTransY = ref(0)
  const imgRotateDeg = ref(0)
  const isOcrProcessing = ref(false)
  const isCopySuccess = ref(false)
  const isDragUploadActive = ref(false)
  const slots = shallowRef<ResultSlots>(emptySlots())


  // ---- previews ----------------------------------------------------------------------

  const textResultPreview = ref('<p></p>')
  const tableResultPreview = ref('')
  const latexResultPreview = ref('')
  const qrcodeResultPreview = computed(() => codePreview(qrcodeCopyText(slots.value.qrcodeResult)))
  const barcodeResultPreview = computed(() => codePreview(barcodeCopyText(slots.value.barcodeResult)))

  /**
   * Starts, in their workers and without waiting, what the picture's run will need: the
   * classifier when new pictures are classified, the code decoder when the picture may be
   * a code. The window stays light until its first picture; from then on they load while
   * the picture is prepared. A part that cannot start fails its route later, with its reason.
   */
  function startWorkersFor(classifies: boolean) {
    try {
      if (classifies) loadClassifier().catch((error: unknown) => log.warn('image classifier failed to load', failureText(error)))
      if (classifies || imgClass.value === 'qrcode' || imgClass.value === 'barcode') startDecoder()
    } catch (error) {
      console.debug('starting a worker failed', error)
    }
  }
  const loadExcel = loadOnce('workbook reader', async () => {
    const module = await import('exceljs')
    return (module as unknown as { default?: typeof module }).default ?? module
  })
  const loadKatex = loadOnce('math renderer', async () => {
    await import('katex/dist/katex.min.css')
    const module = await import('katex')
    return module.default
  })

  /** The sheets of a table result, read once per result. */
  const sheetCache = new WeakMap<TableResult, Promise<Sheet[]>>()
  function sheetsOf(result: TableResult): Promise<Sheet[]> {
    let sheets = sheetCache.get(result)
    if (!sheets) {
      sheets = loadExcel().then((excel) => readSheets(excel, result.base64))
      sheetCache.set(result, sheets)
    }
    return sheets
  }

  function blurEditor() {
    const active = document.activeElement
    if (active instanceof HTMLElement && active.closest('.quick-editor')) active.blur()
  }

  watch(
    () => [slots.value.textResult, opts.should_compose_text] as const,
    ([lines, compose]) => {
      textResultPreview.value = textPreview(lines, compose)
      blurEditor()
    },
  )

  watch(
    () => slots.value.tableResult,
    async (result) => {
      tableResultPreview.value = ''
      if (!result?.base64) return
      try {
        const html = tablePreview(await sheetsOf(result))
        if (slots.value.tableResult === result) tableResultPreview.value = html
      } catch (error) {
        log.warn('table preview failed', failureText(error))
      }
    },
  )

  watch(
    () => slots.value.latexResult,
    async (result) => {
      latexResultPreview.value = ''
      if (!result) return
      try {
        const katex = await loadKatex()
        const html = latexPreview(result, (tex) => katex.renderToString(tex, { displayMode: false, throwOnError: true }))
        if (slots.value.latexResult === result) latexResultPreview.value = html
      } catch (error) {
        log.warn('formula preview failed', failureText(error))
      }
    },
  )

  /** The copy text of the class shown; for text, the user's edit of it when there is one. */
  async function getCopyText(withEdits = true): Promise<string> {
    const current = slots.value
    switch (imgClass.value) {
      case 'text':
        if (!current.textResult) return ''
        return textCopyText((withEdits && options.editedHtml?.()) || textResultPreview.value)
      case 'table':
        return current.tableResult?.base64 ? tableCopyText(await sheetsOf(current.tableResult)) : ''
      case 'latex':
        return latexCopyText(current.latexResult)
      case 'qrcode':
        return qrcodeCopyText(current.qrcodeResult)
      case 'barcode':
        return barcodeCopyText(current.barcodeResult)
    }
    return ''
  }

  // ---- messages ----------------------------------------------------------------------

  /** Shows a failure in a message box without waiting for it, so the run ends (and the tray stops) at once. */
  function showFailure(error: unknown) {
    dialogs.message(failureText(error), { kind: 'error' }).catch((shown: unknown) => console.debug('message box failed', shown))
  }

  // ---- the pipeline ------------------------------------------------------------------

  function resetTransform() {
    imgScale.value = 1
    imgTransX.value = 0
    imgTransY.value = 0
    imgRotateDeg.value = 0
  }

  function resetAllResult() {
    slots.value = emptySlots()
  }

  /** Restores, shows and focuses the window, in that order; resolves when the window has come forward. */
  async function popWindow(): Promise<void> {
    try {
      await appWindow.unminimize()
      await appWindow.show()
      await appWindow.setFocus()
    } catch (error) {
      // A window that cannot come forward still gets its result.
      log.warn('pop window failed', failureText(error))
    }
  }

  /** Decodes the code of `kind`; any failure, a picture without a code included, gives the kind's own message. */
  async function decodeOrFailWith(kind: 'qrcode' | 'barcode', dataUrl: string): Promise<QrcodeRecord | BarcodeRecord> {
    let found: QrcodeRecord | BarcodeRecord | null = null
    try {
      found = await decodeCode(kind, dataUrl)
    } catch (error) {
      log.warn(`${kind} decoding failed`, failureText(error))
    }
    const text = found && ('data' in found ? found.data : found.codeResult?.code)
    if (!found || !text) throw new CustomErr(t(kind === 'qrcode' ? 'quick.ocr_err_qrcode' : 'quick.ocr_err_barcode'))
    return found
  }

  /** Runs a route and resolves with the result slot it fills; the caller decides whether it still applies. */
  async function runRoute(route: RouteName, dataUrl: string): Promise<Partial<ResultSlots>> {
    const requestFailedText = t('quick.ocr_err_api')
    switch (route) {
      case 'ocrImageText':
        return { textResult: await recognizeText(dataUrl, { requestFailedText }) }
      case 'ocrImageTextLocal':
        return { textResult: await recognizeLocalText(dataUrl, opts.ocr_text_lang) }
      case 'ocrImageTable':
        return { tableResult: (await recognizeTable(dataUrl, { requestFailedText })) as TableResult }
      case 'ocrImageLatex':
        return { latexResult: (await recognizeLatex(dataUrl, { requestFailedText })) as LatexResult }
      case 'ocrImageQrcode':
        return { qrcodeResult: (await decodeOrFailWith('qrcode', dataUrl)) as QrcodeRecord }
      case 'ocrImageBarcode':
        return { barcodeResult: (await decodeOrFailWith('barcode', dataUrl)) as BarcodeRecord }
    }
  }

  // Runs and pictures are numbered apart. A new picture takes the next picture number as
  // it arrives; while it is prepared only a newer picture can replace it, so a class
  // change, a redo or a delete meanwhile (which act on the picture shown) never loses it.
  // A run takes the next run number when its picture is shown (at once for a class change
  // or a redo): only the latest run may show its picture, result, failure or busy state,
  // or copy, so a late answer about an earlier picture never lands next to the one shown.
  let latestRun = 0
  let endedRun = 0
  let latestPicture = 0
  /** The newest picture is still being prepared. */
  let pictureWaiting = false
  // New pictures being taken in; the tray animation runs while there is at least one.
  let intakesRunning = 0

  /** Busy while the latest run goes on or the newest picture is being prepared. */
  function updateBusy() {
    isOcrProcessing.value = endedRun !== latestRun || pictureWaiting
  }

  /** Shows a failure of the run or the picture that owns the window; a chain break ends it silently. */
  function runFailed(error: unknown) {
    if (isChainBreakErr(error)) return
    log.warn('imageHandle err', failureText(error))
    showFailure(error)
  }

  /**
   * Recognises one picture: prepares it (unless it is the one already shown), shows it,
   * brings the window forward, classifies it (only new pictures), runs the route of its
   * class and copies the result. A failure is shown in a message box; the picture stays.
   */
  async function imageHandle(name: string, dataUrl: string, useUnchanged = false, noClassify = false): Promise<void> {
    let prepared = dataUrl
    startWorkersFor(!noClassify && opts.should_parse_img_class)
    if (!useUnchanged) {
      const picture = ++latestPicture
      pictureWaiting = true
      updateBusy()
      try {
        prepared = await prepare(dataUrl)
      } catch (error) {
        if (picture !== latestPicture) return console.debug('preparation err (a picture replaced since)', error)
        pictureWaiting = false
        updateBusy()
        return runFailed(error)
      }
      // A newer picture came in while this one was prepared: it takes this one's place.
      if (picture !== latestPicture) return
      pictureWaiting = false
    }

    const run = ++latestRun
    const superseded = () => run !== latestRun
    updateBusy()
    const started = performance.now()
    try {
      resetTransform()
      imgDataUrl.value = prepared
      imgDataName.value = name
      blurEditor()
      resetAllResult()
      // The window is in front before recognition starts.
      if (opts.should_pop_window) await popWindow()
      if (superseded()) return

      if (!noClassify && opts.should_parse_img_class) {
        const classification = await classifyImage(prepared)
        if (superseded()) return
        log.info('classify', classification.labels, classification.scores)
        imgClass.value = quickClass(classification)
      }
      imgClass.value = offlineClass(imgClass.value, opts.should_offline)

      const shownClass = imgClass.value
      const result = await runRoute(routeOf(shownClass, opts.should_offline), prepared)
      if (superseded()) return
      slots.value = { ...slots.value, ...result }
      if (opts.should_copy_result) await copyAutomatically(superseded)
      console.debug(`quick: ${shownClass} run took ${Math.round(performance.now() - started)} ms`)
    } catch (error) {
      if (superseded()) return console.debug('imageHandle err (an earlier run)', error)
      endedRun = run
      updateBusy()
      runFailed(error)
    } finally {
      if (!superseded()) {
        endedRun = run
        updateBusy()
      }
    }
  }

  /** Takes a new picture from any source, with the tray's processing animation around the run. */
  async function addNewImage(image: NewImage): Promise<void> {
    intakesRunning++
    if (opts.should_tray_loading) setTrayIcon(true).catch((error: unknown) => console.debug('set_tray_icon', error))
    try {
      const picture = 'file' in image ? { name: image.name, dataUrl: (await readFile(image.file)).dataUrl } : image
      await imageHandle(picture.name, picture.dataUrl)
    } catch (error) {
      log.warn('addNewImage err', failureText(error))
    } finally {
      intakesRunning--
      // Read again now: the setting may have changed during the run. A picture that came
      // in meanwhile keeps the animation going until its own run ends.
      if (opts.should_tray_loading && intakesRunning === 0)
        setTrayIcon(false).catch((error: unknown) => console.debug('set_tray_icon', error))
    }
  }

  function imgClassChange(value: ImgClass) {
    imgClass.value = value
    if (imgDataUrl.value) void imageHandle(imgDataName.value, imgDataUrl.value, true, true)
  }

  function redoImageHandle() {
    if (imgDataUrl.value) void imageHandle(imgDataName.value, imgDataUrl.value, true, true)
  }

  function removeFiles() {
    // A run still waiting belongs to the picture removed: its outcome is dropped. A newer
    // picture still being prepared is not the one removed; it comes in as usual.
    latestRun++
    endedRun = latestRun
    updateBusy()
    imgDataUrl.value = ''
    imgDataName.value = ''
    resetTransform()
    resetAllResult()
  }

  // ---- intake ------------------------------------------------------------------------

  async function chooseFiles() {
    try {
      const chosen = await dialogs.open({ multiple: false, directory: false, filters: [{ name: '*', extensions: OPEN_DIALOG_EXTENSIONS }] })
      const path = Array.isArray(chosen) ? chosen[0] : chosen
      if (!path) return
      const picture = await readPath(path)
      void addNewImage({ name: picture.name, dataUrl: picture.dataUrl })
    } catch (error) {
      showFailure(error)
    }
  }

  async function documentPaste(event: ClipboardEvent) {
    const target = event.target
    if (target instanceof Element && target.closest('.quick-editor')) return
    const intake = await classifyPaste(event.clipboardData?.items?.[0])
    try {
      switch (intake.kind) {
        case 'address': {
          const file = await downloadPicture(intake.address)
          void addNewImage({ file, name: file.name })
          return
        }
        case 'dataUrl':
          void addNewImage({ name: madeUpName(intake.prefix, intake.dataUrl), dataUrl: intake.dataUrl })
          return
        case 'file':
          void addNewImage({ file: intake.file, name: madeUpName('paste_image', `data:image/${intake.extension};base64,`) })
          return
      }
    } catch (error) {
      // Downloads of pasted addresses fail quietly, as pastes of unreadable files do.
      log.warn('paste failed', failureText(error))
    }
  }

  /** A drop: the first file of an accepted type is taken; files of other types are named in a notice. */
  function dropFiles(files: ArrayLike<File>) {
    reportSkipped(unsupportedFiles(files))
    const file = firstAcceptedFile(files)
    if (file) void addNewImage({ file, name: file.name })
  }

  // ---- toggles -----------------------------------------------------------------------

  async function toggle(key: 'should_compose_text' | 'should_img_display' | 'should_window_pin') {
    const next = !opts[key]
    opts[key] = next
    try {
      await settings.set(key, next)
      await settings.save()
    } catch (error) {
      console.debug(`saving ${key} failed`, error)
    }
  }
  const toggleComposeText = () => toggle('should_compose_text')
  const toggleImgDisplay = () => toggle('should_img_display')
  const toggleWindowPin = () => toggle('should_window_pin')

  watch(
    () => opts.should_window_pin,
    (pinned) => appWindow.setAlwaysOnTop(pinned).catch((error: unknown) => console.debug('always on top', error)),
  )

  // ---- copy and export ---------------------------------------------------------------

  let copyTimer: ReturnType<typeof setTimeout> | undefined
  /** The copy button shows its check mark for 2000 ms after any copy, manual or automatic. */
  function markCopied() {
    isCopySuccess.value = true
    clearTimeout(copyTimer)
    copyTimer = setTimeout(() => (isCopySuccess.value = false), COPIED_MS)
  }

  /** The automatic copy after a run: the copy text of the new result, trimmed. */
  async function copyAutomatically(superseded: () => boolean) {
    await nextTick()
    // The new result, not what the editor may still hold of the one before.
    const text = (await getCopyText(false)).trim()
    // An empty result leaves the user's clipboard as it was rather than clearing it.
    if (!text || superseded()) return
    await writeText(text)
    markCopied()
  }

  async function doCopy() {
    if (isCopySuccess.value) return
    try {
      await writeText(await getCopyText())
    } catch (error) {
      showFailure(error)
      return
    }
    markCopied()
  }

  const saveOptions = () => ({ successMessage: t('quick.file_save_success') })

  async function exportTxt() {
    const text = await getCopyText()
    if (!text) return
    await saveExport(textToTxt(text), baseNameOf(imgDataName.value), 'txt', saveOptions())
  }

  async function exportDocx() {
    const text = await getCopyText()
    if (!text) return
    let b64: string
    try {
      b64 = await textToDocx(text.split('\n'))
    } catch (error) {
      showFailure(error)
      return
    }
    await saveExport(b64, baseNameOf(imgDataName.value), 'docx', saveOptions())
  }

  async function exportXlsx() {
    const b64 = slots.value.tableResult?.base64
    if (!b64) return
    await saveExport(b64, baseNameOf(imgDataName.value), 'xlsx', saveOptions())
  }

  const resultButtons = computed<ResultButton[]>(() => {
    const txt: ResultButton = { icon: 'fileTxt', tip: 'quick.tooltip_export_txt', label: 'quick.tooltip_export_txt', action: exportTxt }
    switch (imgClass.value) {
      case 'text': {
        const composeTip = opts.should_compose_text ? 'quick.tooltip_compose_cancel' : 'quick.tooltip_compose_set'
        return [
          { icon: 'paragraph', tip: composeTip, label: composeTip, action: toggleComposeText, filled: opts.should_compose_text },
          { icon: 'fileDocx', tip: 'quick.tooltip_export_docx', label: 'quick.tooltip_export_docx', action: exportDocx },
          txt,
        ]
      }
      case 'table':
        return [{ icon: 'fileXlsx', tip: 'quick.tooltip_export_xlsx', label: 'quick.tooltip_export_xlsx', action: exportXlsx }, txt]
      default:
        return [txt]
    }
  })


  /** Subscribes to the picture events and reads then follows the settings, in their order; returns the function that stops it all. */
  async function start(): Promise<() => void> {
    const stops: (() => void)[] = []
    stops.push(
      listen<{ data_url?: string }>('lumecta://screenshot', (payload) => {
        const dataUrl = typeof payload?.data_url === 'string' ? payload.data_url : ''
        if (dataUrl) void addNewImage({ name: madeUpName('screenshot', dataUrl), dataUrl })
      }),
      listen<{ file_path?: string; data_url?: string }>('lumecta://choose_file', (payload) => {
        const dataUrl = typeof payload?.data_url === 'string' ? payload.data_url : ''
        if (dataUrl) void addNewImage({ name: baseNameOfPath(String(payload.file_path ?? '')), dataUrl })
      }),
    )
    for (const key of Object.keys(SETTING_DEFAULTS) as SettingKey[]) {
      try {
        applySetting(key, await settings.get(key))
      } catch (error) {
        console.debug(`reading ${key} failed`, error)
      }
    }
    for (const key of Object.keys(SETTING_DEFAULTS) as SettingKey[]) {
      stops.push(settings.onKeyChange(key, (value) => applySetting(key, value)))
    }
    if (opts.should_window_pin) appWindow.setAlwaysOnTop(true).catch((error: unknown) => console.debug('always on top', error))
    return () => {
      stops.forEach((stop) => stop())
      clearTimeout(copyTimer)
    }
  }

  return {
    opts,
    imgClass,
    imgClasses,
    imgDataUrl,
    imgDataName,
    imgScale,
    imgTransX,
    imgTransY,
    imgRotateDeg,
    isOcrProcessing,
    isCopySuccess,
    isDragUploadActive,
    slots,
    textResultPreview,
    tableResultPreview,
    latexResultPreview,
    qrcodeResultPreview,
    barcodeResultPreview,
    resultButtons,
    getCopyText,
    addNewImage,
    imageHandle,
    imgClassChange,
    redoImageHandle,
    removeFiles,
    resetTransform,
    resetAllResult,
    chooseFiles,
    documentPaste,
    dropFiles,
    toggleComposeText,
    toggleImgDisplay,
    toggleWindowPin,
    doCopy,
    exportTxt,
    exportDocx,
    exportXlsx,
    start,
  }
}
