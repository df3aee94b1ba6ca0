// One recognition from picture to result, as the screens start it: authorisation,
// the provider request through the chosen adapter, the status test and the reply's
// conversion. Every failure is a CustomErr (or the transport's failure) for the
// screen to show; nothing here touches the screen.
import { localOcr } from '@/bridge/commands'
import { t } from '@/i18n'
import { CustomErr, type HttpResponse } from '@/transport'
import { getAdapter, prepareLatexBody, prepareTableSign, REQUEST_FAILED_KEYS } from './adapters'
import { abbreviateBase64, authoriseLatex, authoriseTable, authoriseText } from './authorise'
import type { FormulaResult, RecognitionKind, TableResult, TextResult } from './types'

export interface RecognizeOptions {
  /** The batch the picture belongs to (text and formula recognition). */
  batchId?: string
  /**
   * The text shown when the provider's reply cannot be used (a status other than 200,
   * an engine without adapter, no picture); the kind's "request failed" text by default.
   */
  requestFailedText?: string
}

const failedText = (kind: RecognitionKind, options: RecognizeOptions) =>
  options.requestFailedText ?? t(REQUEST_FAILED_KEYS[kind])

/**
 * The Base64 of a picture given as a data URL (the part after the first comma) or as
 * bare Base64. A picture with no Base64 to send fails at once.
 */
export function imageBase64(picture: string, failed = t(REQUEST_FAILED_KEYS.text)): string {
  const text = typeof picture === 'string' ? picture : ''
  const comma = text.indexOf(',')
  const base64 = text.startsWith('data:') ? (comma < 0 ? '' : text.slice(comma + 1)) : text
  if (/^[A-Za-z0-9+/]+={0,2}$/.test(base64)) return base64
  throw new CustomErr(failed, { reason: 'the picture holds no Base64 data' })
}

/** Only a 200 reply goes on to the adapter's parse; 201–299 fail with the caller's text. */
function bodyOf(response: HttpResponse, failed: string): unknown {
  if (response.status !== 200) throw new CustomErr(failed, { status: response.status })
  return response.data
}

/** Recognises the text of a picture with the engine the service picks; resolves with its line records. */
export async function recognizeText(picture: string, options: RecognizeOptions = {}): Promise<TextResult> {
  const failed = failedText('text', options)
  const image = imageBase64(picture, failed)
  const answer = await authoriseText(abbreviateBase64(image), options.batchId)
  const adapter = getAdapter('text', answer.engine, failed)
  if (!adapter.request || !adapter.parse) {
    throw new CustomErr(failed, { reason: 'no adapter for this engine', kind: 'text', engine: answer.engine })
  }
  const response = await adapter.request(answer, image)
  const payload = adapter.parse(bodyOf(response, failed))
  return adapter.format({ result: payload }).result
}

/** Recognises a table; resolves with the provider's workbook as Base64 (empty when it made none). */
export async function recognizeTable(picture: string, options: Omit<RecognizeOptions, 'batchId'> = {}): Promise<TableResult> {
  const failed = failedText('table', options)
  const image = imageBase64(picture, failed)
  const prepared = await prepareTableSign(image)
  const answer = await authoriseTable(prepared.ymd, prepared.strToSign)
  const adapter = getAdapter('table', answer.engine, failed)
  const response = await adapter.request(answer, image, prepared)
  return adapter.parse(bodyOf(response, failed))
}

/** Recognises a formula; resolves with the provider's `data` record (its `region` list). */
export async function recognizeLatex(picture: string, options: RecognizeOptions = {}): Promise<FormulaResult> {
  const failed = failedText('latex', options)
  const image = imageBase64(picture, failed)
  const prepared = await prepareLatexBody(image)
  const answer = await authoriseLatex(prepared.digestBase64, options.batchId)
  const adapter = getAdapter('latex', answer.engine, failed)
  const response = await adapter.request(answer, prepared)
  return adapter.parse(bodyOf(response, failed))
}

/**
 * The offline path: the shell's `local_ocr` with the language list (`ocr_text_lang`),
 * formatted by the local adapter. No authorisation is needed.
 */
export async function recognizeLocalText(dataUrl: string, lang: string): Promise<TextResult> {
  const output = await localOcr(lang, dataUrl)
  return getAdapter('text', 'local').format({ result: output }).result
}
