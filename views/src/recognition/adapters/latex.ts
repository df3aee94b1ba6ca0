// iFlytek formula recognition: the body builder whose digest the service signs, and
// the adapter that sends exactly that body.
import deployment from 'virtual:deployment'
import { CustomErr, post, type HttpResponse } from '@/transport'
import type { Authorisation, FormulaResult } from '../types'
import { FORMULA_FAILED, XUNFEI_ERRORS } from './codes'
import { integerOf, isRecord, recordOf, sha256Base64 } from './common'

export interface LatexParams {
  common: { app_id: string }
  business: { ent: string; aue: string }
  data: { image: string }
}

/** What `prepareLatexBody` yields: `body` is the exact JSON text of `params` that was digested. */
export interface LatexBody {
  params: LatexParams
  digestBase64: string
  body: string
}

const LINE_LENGTH = 76

/** The image Base64 in lines of 76 characters, each ended by CR LF; empty for an empty image. */
export function breakBase64Lines(image: string): string {
  let out = ''
  for (let i = 0; i < image.length; i += LINE_LENGTH) out += image.slice(i, i + LINE_LENGTH) + '\r\n'
  return out
}

export async function prepareLatexBody(image: string, options: { appId?: string } = {}): Promise<LatexBody> {
  const params: LatexParams = {
    common: { app_id: options.appId ?? deployment.xunfei_app_id },
    business: { ent: 'teach-photo-print', aue: 'raw' },
    data: { image: breakBase64Lines(image) },
  }
  // Serialised once: the digest covers this text and the request sends it unchanged.
  const body = JSON.stringify(params)
  return { params, digestBase64: `SHA-256=${await sha256Base64(body)}`, body }
}

export interface LatexAdapter {
  request: (answer: Authorisation, prepared: LatexBody) => Promise<HttpResponse>
  parse: (body: unknown) => FormulaResult
}

export const xunfeiFormula: LatexAdapter = {
  request(answer, prepared) {
    if (typeof answer.url !== 'string' || !answer.url) {
      throw new CustomErr(FORMULA_FAILED, { reason: 'the authorisation names no provider address' })
    }
    const headers: Record<string, string> = {}
    for (const [name, value] of Object.entries(isRecord(answer.headers) ? answer.headers : {})) headers[name] = String(value)
    return post<HttpResponse>(answer.url, prepared.body, { headers })
  },
  parse(body) {
    const reply = recordOf(body, 'the iFlytek formula reply', FORMULA_FAILED)
    const code = integerOf(reply.code, Number.NaN)
    if (code !== 0) throw new CustomErr(XUNFEI_ERRORS[code] ?? FORMULA_FAILED, { code: (reply.code as number) ?? null })
    return recordOf(reply.data, 'data', FORMULA_FAILED) as FormulaResult
  },
}
