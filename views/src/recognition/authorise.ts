// Authorisation of every remote recognition by the own service. The service answers
// with the provider to use and what it prepared or signed for it; the provider keys
// never leave the service. Several pictures recognised together are announced first
// as a batch, and each picture's authorisation then names the batch.
import { v1 as uuidV1 } from 'uuid'
import { t } from '@/i18n'
import { CustomErr, post, type Envelope } from '@/transport'
import type { Authorisation } from './types'

/**
 * The picture text the service receives: the Base64 itself when it has at most 20
 * characters, otherwise its first 10 characters, its length and its last 10. The
 * service never receives the picture; this is what the Youdao signature covers.
 */
export function abbreviateBase64(base64: string): string {
  if (base64.length <= 20) return base64
  return `${base64.slice(0, 10)}${base64.length}${base64.slice(-10)}`
}

/** A body without the fields that have no value: they are left out, never sent as null. */
function withValues(fields: Record<string, unknown>): Record<string, unknown> {
  const body: Record<string, unknown> = {}
  for (const [name, value] of Object.entries(fields)) {
    if (value !== undefined && value !== null) body[name] = value
  }
  return body
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value)

/**
 * The one test of an authorisation answer, shared by all four calls: code 0 is a
 * refusal (the busy text for reason "limited", the service's `msg` otherwise); any
 * other code grants, and its `data` is the answer.
 */
export function grantedData(envelope: Envelope<unknown> | unknown): Record<string, unknown> {
  const reply = isRecord(envelope) ? envelope : {}
  const data = isRecord(reply.data) ? reply.data : {}
  if (reply.code === 0) {
    if (data.reason === 'limited') throw new CustomErr(t('app.ocr_limited'), { reason: 'limited' })
    const msg = typeof reply.msg === 'string' ? reply.msg : ''
    throw new CustomErr(msg, typeof data.reason === 'string' ? { reason: data.reason } : {})
  }
  return data
}

async function authorise(path: string, fields: Record<string, unknown>): Promise<Authorisation> {
  const envelope = await post<Envelope<unknown>>(path, withValues(fields))
  return grantedData(envelope) as Authorisation
}

/** `sign/text` with the abbreviated picture text, and the batch id inside a batch. */
export function authoriseText(base64: string, batchId?: string): Promise<Authorisation> {
  return authorise('sign/text', { base64, batchId })
}

/** `sign/table` with the date and the string to sign from `prepareTableSign`. */
export function authoriseTable(ymd: string, strToSign: string): Promise<Authorisation> {
  return authorise('sign/table', { ymd, strToSign })
}

/** `sign/latex` with the digest from `prepareLatexBody`, and the batch id inside a batch. */
export function authoriseLatex(digestBase64: string, batchId?: string): Promise<Authorisation> {
  return authorise('sign/latex', { digestBase64, batchId })
}

/** Announces a batch; resolves with the client's own `batchId` once the service grants it. */
export async function newBatch(batchId: string, batchCount: number, batchNonce?: string): Promise<string> {
  await authorise('sign/batch/new', { batchId, batchCount, batchNonce })
  return batchId
}

/** A new batch id: a time-based (version 1) UUID, lower case with hyphens. */
export function makeBatchId(): string {
  return uuidV1()
}

const NONCE_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz'

/** Uniform draws from the system's cryptographic random source, fetched a few at a time. */
function randomDraws() {
  const words = new Uint32Array(16)
  let next = words.length
  return (size: number): number => {
    // Values from the top partial range are drawn again, so every index is equally likely.
    const limit = Math.floor(0x100000000 / size) * size
    for (;;) {
      if (next === words.length) {
        crypto.getRandomValues(words)
        next = 0
      }
      const word = words[next++]
      if (word < limit) return word % size
    }
  }
}

/**
 * The image text view's batch nonce: one letter, "a"–"n" when the list was filled by a
 * PDF import since the last batch began and "o"–"z" otherwise, then 8 characters of 0–9, a–z.
 */
export function makeBatchNonce(fromPdf: boolean): string {
  const draw = randomDraws()
  const first = fromPdf ? 97 + draw(14) : 111 + draw(12)
  let nonce = String.fromCharCode(first)
  for (let i = 0; i < 8; i++) nonce += NONCE_ALPHABET[draw(NONCE_ALPHABET.length)]
  return nonce
}
