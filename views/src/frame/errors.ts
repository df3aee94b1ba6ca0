// Script errors of the window go to the system log at error level, then the window goes on.
import type { App } from 'vue'
import type { Router } from 'vue-router'
import { log as defaultLog, type Log } from '@/log'

/** Names the router as the source of an error it reports. */
export const ROUTER_TAG = 'vue-router'

export interface ErrorRecord {
  msg: unknown
  file: string | false
  ln: number | false
  col: number | false
  url: string | false
  info: string | false
}

const orFalse = <T>(value: T | undefined | null | ''): T | false =>
  value === undefined || value === null || value === '' ? false : value

function infoText(info: unknown): string | false {
  if (info === undefined || info === null || info === '') return false
  try {
    return JSON.stringify(info) ?? false
  } catch {
    return String(info)
  }
}

/** The record logged for one error. */
export function errorRecord(first: unknown, url?: string, line?: number, column?: number, info?: unknown): ErrorRecord {
  const error = first && typeof first === 'object' ? (first as Record<string, unknown>) : undefined
  if (error && 'message' in error) {
    return {
      msg: error.message,
      file: orFalse(error.fileName as string | undefined),
      ln: orFalse((error.lineNumber as number | undefined) ?? line),
      col: orFalse((error.columnNumber as number | undefined) ?? column),
      url: orFalse(url),
      info: infoText(info),
    }
  }
  return { msg: first, file: 'unknown', ln: orFalse(line), col: orFalse(column), url: orFalse(url), info: infoText(info) }
}

export function createReporter(log: Log = defaultLog) {
  return function report(first: unknown, url?: string, line?: number, column?: number, info?: unknown): void {
    const err = errorRecord(first, url, line, column, info)
    const text = typeof err.msg === 'string' ? err.msg : String(err.msg)
    log.error(text, { err, url: window.location.href, userAgent: navigator.userAgent })
    console.error(first)
  }
}

export type Reporter = ReturnType<typeof createReporter>

/** Feeds the window's, the views' and the router's error hooks into one reporter. */
export function installErrorHooks(app: App, router: Router, report: Reporter = createReporter()): void {
  window.onerror = (message, source, line, column, error) => {
    report(message, source, line, column, error)
    // True keeps the web view from reporting the error a second time.
    return true
  }
  app.config.errorHandler = (error, _instance, where) => {
    report(error, router.currentRoute.value.fullPath, undefined, undefined, where)
  }
  router.onError((error) => {
    report(error, undefined, undefined, undefined, ROUTER_TAG)
  })
}
