// The views' way into the system log, and the way the log's lines come back into
// this window's debug output.
import { onLogLine, writeLog, type LogLevel } from '@/bridge/log'

/** The text of one log entry: the message, one blank, the JSON list of the extra values. */
export function logText(message: string, extras: unknown[]): string {
  return `${message} ${JSON.stringify(extras)}`
}

function send(level: LogLevel, message: string, extras: unknown[]): void {
  let text: string
  try {
    text = logText(message, extras)
  } catch (error) {
    // A value JSON cannot carry (a cycle, a big integer) must not cost the entry itself.
    text = `${message} [${JSON.stringify(String(error))}]`
  }
  // Logging never waits for the write and never fails its caller.
  writeLog(level, text).catch((error: unknown) => console.debug('log write failed', error))
}

export const trace = (message: string, ...extras: unknown[]) => send(1, message, extras)
export const debug = (message: string, ...extras: unknown[]) => send(2, message, extras)
export const info = (message: string, ...extras: unknown[]) => send(3, message, extras)
export const warn = (message: string, ...extras: unknown[]) => send(4, message, extras)
export const error = (message: string, ...extras: unknown[]) => send(5, message, extras)

/** The five level-named calls handed to every view. */
export const log = { trace, debug, info, warn, error }
export type Log = typeof log

// A terminal control sequence: ESC or CSI, then parameter and intermediate marks,
// optional numeric parameters, then one final character.
const CONTROL_SEQUENCE = /[\u001b\u009b][[()#;?]*(?:\d{1,4}(?:;\d{0,4})*)?[0-9A-ORZcf-nqry=><]/g

export function stripControlSequences(text: string): string {
  return text.replace(CONTROL_SEQUENCE, '')
}

const consoleByLevel: Record<LogLevel, (text: string) => void> = {
  1: (text) => console.log(text),
  2: (text) => console.debug(text),
  3: (text) => console.info(text),
  4: (text) => console.warn(text),
  5: (text) => console.error(text),
}

/** Prints every log line the shell reports back in this window's debug output. */
export function attachConsole(): () => void {
  return onLogLine(({ level, message }) => {
    const print = consoleByLevel[level] ?? consoleByLevel[3]
    print(stripControlSequences(String(message)))
  })
}
