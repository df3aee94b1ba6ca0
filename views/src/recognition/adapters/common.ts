// Helpers the adapters share: reading untrusted provider replies and turning corner
// lists into line records.
import { CustomErr } from '@/transport'
import type { LineRecord, Point } from '../types'
import { UNKNOWN_ERROR } from './codes'

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value)

/** Reads `value` as a record; anything else is a reply the adapter cannot use. */
export function recordOf(value: unknown, what: string, message = UNKNOWN_ERROR): Record<string, unknown> {
  if (isRecord(value)) return value
  throw new CustomErr(message, { reason: `${what} is not a JSON object` })
}

/** Reads `value` as a list; an absent value is an empty list, any other kind a malformed reply. */
export function listOf(value: unknown, what: string): unknown[] {
  if (value === undefined || value === null) return []
  if (Array.isArray(value)) return value
  throw new CustomErr(UNKNOWN_ERROR, { reason: `${what} is not a list` })
}

/** Reads a text member; an absent one is the empty text. */
export function textOf(value: unknown, what: string): string {
  if (value === undefined || value === null) return ''
  if (typeof value === 'string') return value
  if (typeof value === 'number') return String(value)
  throw new CustomErr(UNKNOWN_ERROR, { reason: `${what} is not a text` })
}

/**
 * A provider code as an integer: a number, or a text holding one. Anything else
 * (absent, null, a word) reads as `fallback`.
 */
export function integerOf(value: unknown, fallback: number): number {
  if (typeof value === 'number' && Number.isFinite(value)) return Math.trunc(value)
  if (typeof value === 'string' && /^\s*[-+]?\d+\s*$/.test(value)) return Number.parseInt(value, 10)
  return fallback
}

/**
 * Eight numbers x1,y1,…,x4,y4 from a comma-separated text or a list of numbers. They
 * are the four corners of a line, top-left first and clockwise.
 */
export function cornersOf(value: unknown, what: string): Point[] {
  const parts = typeof value === 'string' ? value.split(',') : Array.isArray(value) ? value : undefined
  const numbers = parts?.map((part) => (typeof part === 'string' && part.trim() !== '' ? Number(part) : part))
  if (!numbers || numbers.length !== 8 || !numbers.every((n) => typeof n === 'number' && Number.isFinite(n))) {
    throw new CustomErr(UNKNOWN_ERROR, { reason: `${what} does not hold eight numbers` })
  }
  const n = numbers as number[]
  return [
    { x: n[0], y: n[1] },
    { x: n[2], y: n[3] },
    { x: n[4], y: n[5] },
    { x: n[6], y: n[7] },
  ]
}

const distance = (a: Point, b: Point) => Math.hypot(b.x - a.x, b.y - a.y)

/**
 * A line record from four corners. The width and height are the lengths of the top
 * and left edges, so a rotated line keeps its own size rather than its bounding box's.
 */
export function lineFromCorners(corners: Point[], words: string, extra: Partial<LineRecord> = {}): LineRecord {
  const [first, second, , fourth] = corners
  return {
    location: { left: first.x, top: first.y, width: distance(first, second), height: distance(first, fourth) },
    words,
    vertexes_location: corners,
    breakReason: [],
    ...extra,
  }
}

/**
 * The four corners of an axis-aligned box whose last pixel column and row are
 * left + width − 1 and top + height − 1.
 */
export function cornersOfBox(left: number, top: number, width: number, height: number): Point[] {
  const right = left + width - 1
  const bottom = top + height - 1
  return [
    { x: left, y: top },
    { x: right, y: top },
    { x: right, y: bottom },
    { x: left, y: bottom },
  ]
}

/** The lower-case hexadecimal SHA-256 of a text's UTF-8 bytes. */
export async function sha256Hex(text: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)))
  let hex = ''
  for (const byte of digest) hex += byte.toString(16).padStart(2, '0')
  return hex
}

/** The standard Base64 of the SHA-256 of a text's UTF-8 bytes. */
export async function sha256Base64(text: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)))
  let binary = ''
  for (const byte of digest) binary += String.fromCharCode(byte)
  return btoa(binary)
}
