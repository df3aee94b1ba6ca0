// Text adapters: Youdao, iFlytek and Baidu online recognition, and the shell's local
// recognizer. Each turns its provider's reply into line records.
import { CustomErr, post, type HttpResponse } from '@/transport'
import type { Authorisation, LineRecord, TextResult } from '../types'
import { BAIDU_ERRORS, UNKNOWN_ERROR, XUNFEI_ERRORS, YOUDAO_ERRORS } from './codes'
import { cornersOf, cornersOfBox, integerOf, isRecord, lineFromCorners, listOf, recordOf, textOf } from './common'

export interface TextAdapter {
  /** Sends one provider request with the image's Base64; absent for the local path. */
  request?: (answer: Authorisation, image: string) => Promise<HttpResponse>
  /** Checks a decoded 200 reply and yields the provider's payload; absent for the local path. */
  parse?: (body: unknown) => unknown
  format: (input: { result: unknown }) => { result: TextResult }
}

const JSON_HEADERS = { 'Content-Type': 'application/json' }

function paramsOf(answer: Authorisation): Record<string, unknown> {
  return isRecord(answer.params) ? answer.params : {}
}

function urlOf(answer: Authorisation): string {
  if (typeof answer.url !== 'string' || answer.url === '') {
    throw new CustomErr(UNKNOWN_ERROR, { reason: 'the authorisation names no provider address' })
  }
  return answer.url
}

/** Form fields in their record order, in standard form encoding ("+", "/" and "=" percent-encoded). */
export function formEncode(fields: Record<string, unknown>): string {
  const form = new URLSearchParams()
  for (const [name, value] of Object.entries(fields)) {
    if (value === undefined || value === null) continue
    form.append(name, typeof value === 'object' ? JSON.stringify(value) : String(value))
  }
  return form.toString()
}

export const youdao: TextAdapter = {
  request(answer, image) {
    const body = formEncode({ ...paramsOf(answer), img: image })
    return post<HttpResponse>(urlOf(answer), body, {
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    })
  },
  parse(body) {
    const reply = recordOf(body, 'the Youdao reply')
    const code = reply.errorCode
    const text = typeof code === 'string' || typeof code === 'number' ? String(code) : undefined
    if (text !== '0') {
      const number = integerOf(text, Number.NaN)
      throw new CustomErr(YOUDAO_ERRORS[number] ?? UNKNOWN_ERROR, { code: text ?? null })
    }
    return reply.Result
  },
  format({ result }) {
    const lines: LineRecord[] = []
    const payload = result === undefined || result === null ? {} : recordOf(result, 'the Youdao result')
    for (const region of listOf(payload.regions, 'regions')) {
      const regionLines = listOf(recordOf(region, 'a region').lines, 'the lines of a region')
      regionLines.forEach((line, index) => {
        const entry = recordOf(line, 'a line')
        const record = lineFromCorners(cornersOf(entry.boundingBox, 'boundingBox'), textOf(entry.text, 'text'))
        if (typeof entry.lang === 'string') record.lang = entry.lang
        // The last line of each region ends a paragraph; the builder decides the others.
        if (index === regionLines.length - 1) record.break = true
        lines.push(record)
      })
    }
    return { result: lines }
  },
}

/** Decodes Base64 to bytes and the bytes as UTF-8 (never Latin-1); undefined when either step fails. */
function decodeBase64Utf8(text: string): string | undefined {
  try {
    const binary = atob(text.replace(/\s+/g, ''))
    const bytes = new Uint8Array(binary.length)
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    return undefined
  }
}

export const xunfei: TextAdapter = {
  request(answer, image) {
    // A copy: the answer stays as the service gave it.
    const params = structuredClone(paramsOf(answer))
    const payload = isRecord(params.payload) ? params.payload : (params.payload = {})
    const slot = isRecord(payload.image) ? payload.image : (payload.image = {})
    slot.image = image
    return post<HttpResponse>(urlOf(answer), JSON.stringify(params), { headers: JSON_HEADERS })
  },
  parse(body) {
    const reply = recordOf(body, 'the iFlytek reply')
    const header = isRecord(reply.header) ? reply.header : {}
    const code = integerOf(header.code, Number.NaN)
    if (code !== 0) throw new CustomErr(XUNFEI_ERRORS[code] ?? UNKNOWN_ERROR, { code: header.code ?? null })
    const payload = isRecord(reply.payload) ? reply.payload : {}
    const document = isRecord(payload.recognizeDocumentRes) ? payload.recognizeDocumentRes : {}
    const text = typeof document.text === 'string' ? decodeBase64Utf8(document.text) : undefined
    let parsed: unknown
    try {
      parsed = text === undefined ? undefined : JSON.parse(text)
    } catch {
      parsed = undefined
    }
    return recordOf(parsed, 'the iFlytek document')
  },
  format({ result }) {
    const payload = recordOf(result, 'the iFlytek document')
    const lines = listOf(payload.lines, 'lines').map((line) => {
      const entry = recordOf(line, 'a line')
      return lineFromCorners(cornersOf(entry.position, 'position'), textOf(entry.text, 'text'))
    })
    return { result: lines }
  },
}

export const baidu: TextAdapter = {
  request(answer, image) {
    const body = JSON.stringify({ ...paramsOf(answer), base64: image })
    return post<HttpResponse>(urlOf(answer), body, { headers: JSON_HEADERS })
  },
  parse(body) {
    const reply = recordOf(body, 'the Baidu reply')
    // `code` (with its own `message`) comes before Baidu's `error_code`.
    if (integerOf(reply.code, 0) !== 0) {
      const message = typeof reply.message === 'string' && reply.message !== '' ? reply.message : UNKNOWN_ERROR
      throw new CustomErr(message, { code: reply.code as string | number })
    }
    const errorCode = integerOf(reply.error_code, 0)
    if (errorCode !== 0) throw new CustomErr(BAIDU_ERRORS[errorCode] ?? UNKNOWN_ERROR, { code: errorCode })
    return reply
  },
  format({ result }) {
    const payload = recordOf(result, 'the Baidu reply')
    const lines = listOf(payload.words_result, 'words_result').map((item): LineRecord => {
      const entry = recordOf(item, 'an entry of words_result')
      const location = recordOf(entry.location, 'location', UNKNOWN_ERROR) as unknown as LineRecord['location']
      const vertexes = Array.isArray(entry.vertexes_location)
        ? (entry.vertexes_location as LineRecord['vertexes_location'])
        : cornersOfBox(Number(location.left), Number(location.top), Number(location.width), Number(location.height))
      return { location, words: textOf(entry.words, 'words'), vertexes_location: vertexes, breakReason: [] }
    })
    return { result: lines }
  },
}

/** The `local_ocr` output: {lines: [{text, boundingBox: [[left, top], [width, height]]}], size}. */
export const local: TextAdapter = {
  format({ result }) {
    let output = result
    if (typeof output === 'string') {
      try {
        output = JSON.parse(output)
      } catch {
        throw new CustomErr(UNKNOWN_ERROR, { reason: 'the local recognizer answered text that is not JSON' })
      }
    }
    const payload = recordOf(output, 'the local result')
    const lines = listOf(payload.lines, 'lines').map((item): LineRecord => {
      const entry = recordOf(item, 'a line')
      const box = entry.boundingBox
      const numbers = Array.isArray(box) && box.length === 2 ? [...listOf(box[0], 'boundingBox'), ...listOf(box[1], 'boundingBox')] : []
      if (numbers.length !== 4 || !numbers.every((n) => typeof n === 'number' && Number.isFinite(n))) {
        throw new CustomErr(UNKNOWN_ERROR, { reason: 'boundingBox is not [[left, top], [width, height]]' })
      }
      const [left, top, width, height] = numbers as number[]
      return {
        location: { left, top, width, height },
        words: textOf(entry.text, 'text'),
        vertexes_location: cornersOfBox(left, top, width, height),
        breakReason: [],
      }
    })
    return { result: lines }
  },
}
