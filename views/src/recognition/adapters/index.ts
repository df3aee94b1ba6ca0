// The adapter registry, keyed by recognition kind and then by the engine name that
// the authorisation answer gives.
import { t } from '@/i18n'
import { CustomErr } from '@/transport'
import type { RecognitionKind } from '../types'
import { xunfeiFormula, type LatexAdapter } from './latex'
import { tencent, type TableAdapter } from './table'
import { baidu, local, xunfei, youdao, type TextAdapter } from './text'

export interface AdapterRegistry {
  text: Readonly<Record<string, TextAdapter>>
  table: Readonly<Record<string, TableAdapter>>
  latex: Readonly<Record<string, LatexAdapter>>
}

export const adapters: Readonly<AdapterRegistry> = Object.freeze({
  text: Object.freeze({ youdao, xunfei, baidu, local }),
  table: Object.freeze({ tencent }),
  latex: Object.freeze({ xunfei: xunfeiFormula }),
})

/** Each kind's "request failed" text, shown when a recognition cannot go on. */
export const REQUEST_FAILED_KEYS: Readonly<Record<RecognitionKind, string>> = {
  text: 'text.error_api',
  table: 'excel.error_api',
  latex: 'latex.error_api',
}

type AdapterOf<K extends RecognitionKind> = AdapterRegistry[K][string]

/**
 * The adapter for `engine` of `kind`. An engine this client has no adapter for fails
 * with the kind's "request failed" text (or `failedText`); `data.engine` names it.
 */
export function getAdapter<K extends RecognitionKind>(kind: K, engine: unknown, failedText?: string): AdapterOf<K> {
  const byEngine = adapters[kind] as Readonly<Record<string, AdapterOf<K>>> | undefined
  if (byEngine && typeof engine === 'string' && Object.hasOwn(byEngine, engine)) return byEngine[engine]
  throw new CustomErr(failedText ?? t(REQUEST_FAILED_KEYS[kind]), {
    reason: 'no adapter for this engine',
    kind,
    engine: typeof engine === 'string' ? engine : null,
  })
}

export { prepareTableSign, tencent, type TableAdapter, type TableSign, type TableSignOptions } from './table'
export { prepareLatexBody, breakBase64Lines, xunfeiFormula, type LatexAdapter, type LatexBody, type LatexParams } from './latex'
export { youdao, xunfei, baidu, local, formEncode, type TextAdapter } from './text'
export { BAIDU_ERRORS, YOUDAO_ERRORS, XUNFEI_ERRORS, UNKNOWN_ERROR, FORMULA_FAILED } from './codes'
