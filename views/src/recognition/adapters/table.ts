// Tencent Cloud table recognition: the request builder that prepares what the service
// signs (TC3-HMAC-SHA256), and the adapter that sends the signed request.
import deployment from 'virtual:deployment'
import { CustomErr, post, type HttpResponse } from '@/transport'
import type { Authorisation, TableResult } from '../types'
import { UNKNOWN_ERROR } from './codes'
import { isRecord, recordOf, sha256Hex } from './common'

const ALGORITHM = 'TC3-HMAC-SHA256'
const SCOPE_SERVICE = 'ocr'
const SIGNED_HEADERS = 'content-type;host'
const CONTENT_TYPE = 'application/json'

/** What `prepareTableSign` yields: the service signs `strToSign`; `payload` is the exact body text that was hashed. */
export interface TableSign {
  ymd: string
  strToSign: string
  headers: Record<string, string>
  payload: string
}

export interface TableSignOptions {
  /** The clock reading in milliseconds since 1970; the current time by default. */
  now?: number
  /** The provider's host name; the deployment's by default. */
  host?: string
  secretId?: string
}

/**
 * Prepares a table request for `image` (Base64, no data-URL prefix). The payload is
 * serialised once here; the same text is hashed and later sent.
 */
export async function prepareTableSign(image: string, options: TableSignOptions = {}): Promise<TableSign> {
  const host = options.host ?? deployment.tencent_host
  const secretId = options.secretId ?? deployment.tencent_secret_id
  // One clock reading serves the time stamp and the date, and the date is taken from
  // the rounded time stamp, so the two can never name different days.
  const seconds = Math.round((options.now ?? Date.now()) / 1000)
  const timestamp = String(seconds)
  const ymd = new Date(seconds * 1000).toISOString().slice(0, 10)
  const payload = JSON.stringify({ ImageBase64: image })
  const canonicalRequest = [
    'POST',
    '/',
    '',
    `content-type:${CONTENT_TYPE}`,
    `host:${host}`,
    '',
    SIGNED_HEADERS,
    await sha256Hex(payload),
  ].join('\n')
  const scope = `${ymd}/${SCOPE_SERVICE}/tc3_request`
  const strToSign = [ALGORITHM, timestamp, scope, await sha256Hex(canonicalRequest)].join('\n')
  const headers = {
    'X-TC-Action': 'RecognizeTableOCR',
    'X-TC-Region': 'ap-beijing',
    'X-TC-Timestamp': timestamp,
    'X-TC-Version': '2018-11-19',
    'Content-Type': CONTENT_TYPE,
    Host: host,
    Authorization: `${ALGORITHM} Credential=${secretId}/${scope}, SignedHeaders=${SIGNED_HEADERS}, Signature=`,
  }
  return { ymd, strToSign, headers, payload }
}

export interface TableAdapter {
  /** `prepared` is what `prepareTableSign` gave, or just its header set. */
  request: (answer: Authorisation, image: string, prepared: TableSign | Record<string, string>) => Promise<HttpResponse>
  parse: (body: unknown) => TableResult
}

export const tencent: TableAdapter = {
  request(answer, image, prepared) {
    const params = isRecord(answer.params) ? answer.params : {}
    const signature = typeof params.signature === 'string' ? params.signature : ''
    if (!signature || typeof answer.url !== 'string' || !answer.url) {
      throw new CustomErr(UNKNOWN_ERROR, { reason: 'the authorisation lacks the signature or the address' })
    }
    const sign = isRecord(prepared.headers) ? (prepared as TableSign) : undefined
    const set = sign ? sign.headers : (prepared as Record<string, string>)
    // The signature follows the prefix directly: the prefix ends with "Signature=".
    const headers = { ...set, Authorization: (set.Authorization ?? '') + signature }
    // The builder's payload is the text that was hashed; the same serialisation of the
    // image is the fallback when only the header set was kept.
    const body = sign?.payload ?? JSON.stringify({ ImageBase64: image })
    return post<HttpResponse>(answer.url, body, { headers })
  },
  parse(body) {
    const reply = recordOf(body, 'the Tencent reply')
    const response = reply.Response === undefined ? {} : recordOf(reply.Response, 'Response')
    if ('Error' in response) {
      const error = isRecord(response.Error) ? response.Error : {}
      const message = typeof error.Message === 'string' && error.Message !== '' ? error.Message : UNKNOWN_ERROR
      throw new CustomErr(message, { code: typeof error.Code === 'string' ? error.Code : null })
    }
    if (response.Data !== undefined && response.Data !== null && typeof response.Data !== 'string') {
      throw new CustomErr(UNKNOWN_ERROR, { reason: 'Data is not a text' })
    }
    return { base64: (response.Data as string | undefined | null) ?? '' }
  },
}
