// The log plug-in: one record into the app's log file. Levels: 1 trace … 5 error.
import { invoke, listen } from './index'

export type LogLevel = 1 | 2 | 3 | 4 | 5

export const writeLog = (level: LogLevel, message: string) =>
  invoke<null>('plugin:log|log', { level, message })

/** Every line the log plug-in writes, reported back so views can mirror it. */
export const onLogLine = (handler: (line: { level: LogLevel; message: string }) => void) =>
  listen<{ level: LogLevel; message: string }>('log://line', handler)
