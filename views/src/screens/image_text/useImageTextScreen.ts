// The image text screen's workings apart from its look: the picture list, intake with
// the PDF import and its password prompt, recognition remote or offline, and batch runs.
import { computed, ref, shallowRef } from 'vue'
import { useImageList } from '@/components/useImageList'
import type { ImageRecord } from '@/components/imageList'
import { dialogs, log, notices } from '@/frame'
import { t } from '@/i18n'
import { readAddress, readFile, readPath, type ReadPicture } from '@/intake'
import { choosePaths, listEntry, reportSkipped } from '@/components/pictureIntake'
import { makeBatchId, makeBatchNonce, newBatch, recognizeLocalText, recognizeText, type TextResult } from '@/recognition'
import { settings } from '@/settings'
import { failureText, isChainBreakErr } from '@/transport/errors'
import { createIntake, SELECT_EXTENSIONS } from './intake'
import { importPdfPages, isPasswordFailure, isProtectedPdf } from './pdf'

export const DEFAULT_TEXT_LANG = 'zh-Hans,zh-Hant,en-US'
const ERROR_MS = 3000

/** Shows a failure for 3 seconds; a chain break shows nothing. */
export function showFailure(error: unknown): void {
  if (isChainBreakErr(error)) return
  notices.error(failureText(error), { duration: ERROR_MS })
}

export interface ScreenSettings {
  shouldOffline: boolean
  ocrTextLang: string
}

export function useImageTextScreen() {
  const config = ref<ScreenSettings>({ shouldOffline: false, ocrTextLang: DEFAULT_TEXT_LANG })

  const list = useImageList<TextResult>({
    recognise: (dataUrl, { batchId }) =>
      config.value.shouldOffline
        ? recognizeLocalText(dataUrl, config.value.ocrTextLang)
        : recognizeText(dataUrl, batchId ? { batchId } : {}),
    onFailure: (error) => showFailure(error),
  })

  /** Set when a PDF import finished; cleared when a batch opens. Chooses the nonce letters. */
  const isPDFImages = ref(false)
  /** A protected PDF waiting for its password. */
  const pendingPdf = shallowRef<ReadPicture | null>(null)
  const spinnerCount = ref(0)
  const spinnerShown = computed(() => spinnerCount.value > 0)

  async function withSpinner<T>(work: () => Promise<T>): Promise<T> {
    spinnerCount.value++
    try {
      return await work()
    } finally {
      spinnerCount.value--
    }
  }

  async function addImage(picture: ReadPicture): Promise<boolean> {
    const entry = await listEntry(picture)
    if (entry) list.add(entry)
    return entry !== null
  }

  /** Renders a PDF's pages into the list, which it empties first. */
  async function importPdf(picture: ReadPicture, password = ''): Promise<void> {
    await withSpinner(async () => {
      list.clear()
      try {
        await importPdfPages(picture.name, picture.dataUrl, {
          password,
          pixelRatio: window.devicePixelRatio || 1,
          addPage: (page) => addImage(page),
        })
        isPDFImages.value = true
      } catch (error) {
        // A protected file the trailer test missed still gets the prompt.
        if (isPasswordFailure(error) && password === '' && (error as { code?: number }).code === 1) {
          pendingPdf.value = picture
          return
        }
        log.warn('pdf import err', picture.name, failureText(error))
        showFailure(error)
      }
    })
  }

  /** The adding step's PDF branch: a protected file waits for its password. */
  async function offerPdf(picture: ReadPicture): Promise<void> {
    if (isProtectedPdf(picture.dataUrl)) {
      pendingPdf.value = picture
      return
    }
    await importPdf(picture)
  }

  function closePasswordPrompt(): void {
    pendingPdf.value = null
  }

  async function confirmPassword(password: string): Promise<void> {
    const picture = pendingPdf.value
    pendingPdf.value = null
    if (picture) await importPdf(picture, password)
  }

  const intake = createIntake({
    accepts: (offered) => list.accepts(offered),
    refuse: () => {
      dialogs.message(t('text.error_size'), { kind: 'warning' }).catch((error: unknown) => console.debug('message box', error))
    },
    readFile,
    readPath,
    readAddress,
    importPdf: offerPdf,
    addImage,
    withSpinner,
    log: (message, ...extras) => log.warn(message, ...extras),
    skipped: reportSkipped,
  })

  async function selectFiles(): Promise<void> {
    await intake.offerPaths(await choosePaths(true, SELECT_EXTENSIONS))
  }

  async function openBatch(count: number): Promise<string> {
    const batchId = makeBatchId()
    const batchNonce = makeBatchNonce(isPDFImages.value)
    isPDFImages.value = false
    return newBatch(batchId, count, batchNonce)
  }

  /** "Begin Convert": every picture not yet successful; a refused batch starts nothing. */
  async function beginConvert(): Promise<void> {
    try {
      await list.runAll({ offline: config.value.shouldOffline, openBatch })
    } catch (error) {
      showFailure(error)
    }
  }

  /** Reads the screen's settings now and follows their changes for as long as the window lives. */
  async function followSettings(): Promise<void> {
    settings.onKeyChange<boolean>('should_offline', (value) => (config.value.shouldOffline = value === true))
    settings.onKeyChange<string>('ocr_text_lang', (value) => (config.value.ocrTextLang = value || DEFAULT_TEXT_LANG))
    try {
      const [offline, lang] = await Promise.all([settings.get<boolean>('should_offline'), settings.get<string>('ocr_text_lang')])
      config.value = { shouldOffline: offline === true, ocrTextLang: typeof lang === 'string' && lang ? lang : DEFAULT_TEXT_LANG }
    } catch (error) {
      console.debug('settings read failed', error)
    }
  }

  return {
    list,
    config,
    intake,
    isPDFImages,
    pendingPdf,
    spinnerShown,
    selectFiles,
    beginConvert,
    closePasswordPrompt,
    confirmPassword,
    followSettings,
    recognise: (record: ImageRecord) => list.recogniseOne(record.hash),
  }
}
