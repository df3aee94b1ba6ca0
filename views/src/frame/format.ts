// Formatting helpers available to every view.

/**
 * Fills `pattern` from `time`: the first run of "y" takes that many trailing digits of
 * the four-digit year; the first runs of "M", "d", "h", "m" and "s" take the month, day,
 * hour (0–23), minute and second, unpadded for a single letter and padded to two digits
 * otherwise. Gives nothing for an absent or unreadable time.
 */
export function formatDate(time: Date | number | string | null | undefined, pattern: string): string | undefined {
  if (time === undefined || time === null || time === '') return undefined
  const date = time instanceof Date ? time : new Date(time)
  if (Number.isNaN(date.getTime())) return undefined
  let out = pattern
  const year = String(date.getFullYear()).padStart(4, '0')
  out = out.replace(/y+/, (run) => year.slice(Math.max(0, 4 - run.length)))
  const fields: [RegExp, number][] = [
    [/M+/, date.getMonth() + 1],
    [/d+/, date.getDate()],
    [/h+/, date.getHours()],
    [/m+/, date.getMinutes()],
    [/s+/, date.getSeconds()],
  ]
  for (const [run, value] of fields) {
    out = out.replace(run, (letters) => (letters.length === 1 ? String(value) : String(value).padStart(2, '0')))
  }
  return out
}

/** Hides the middle four digits of the first eleven-digit run (a mobile number). */
export function hidePhone(text: string): string {
  return text.replace(/(\d{3})\d{4}(\d{4})/, '$1****$2')
}
