// The result model every recognition path produces, whatever the provider.

export interface Point {
  x: number
  y: number
}

/** The axis-aligned placement of a line: the first corner, and the line's own width and height. */
export interface LineLocation {
  left: number
  top: number
  width: number
  height: number
}

/** One recognised text line, in the order the provider gave the lines. */
export interface LineRecord {
  location: LineLocation
  words: string
  /** Corners in the order top-left, top-right, bottom-right, bottom-left. */
  vertexes_location: Point[]
  /** True: the line ends a paragraph; unset: not decided yet (the paragraph builder decides). */
  break?: boolean
  /** Why `break` was set; empty when an adapter produced the line. */
  breakReason: string[]
  /** The provider's language code for the line (Youdao only). */
  lang?: string
  /** Added by the paragraph builder: what joins this line to the next one. */
  separator?: string
}

/** A text result: the recognised lines; an empty list is a valid result. */
export type TextResult = LineRecord[]

/** A table result: the Base64 of an XLSX workbook made by the provider (empty when it made none). */
export interface TableResult {
  base64: string
}

/** A formula result: the provider's `data` record unchanged; the formula view reads its `region` list. */
export type FormulaResult = Record<string, unknown> & { region?: unknown[] }

/** The recognition kinds with remote providers. */
export type RecognitionKind = 'text' | 'table' | 'latex'

/**
 * The `data` of a granted authorisation: the provider to use, its address and what the
 * service prepared for it (form fields or a request body in `params`, or a header set).
 */
export interface Authorisation {
  engine: string
  url: string
  params?: Record<string, unknown>
  headers?: Record<string, string>
  [member: string]: unknown
}
