// Default names of exported files, made from the user's pattern
// (`export_file_name_format`), the picture's base name and the extension.

export const DEFAULT_NAME_PATTERN = '{y}{m}{d}_{f}'
/** What an empty pattern stands for. */
export const EMPTY_PATTERN = '{y}-{m}-{d} {h}:{i}:{s}'

const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六']
// "{", one or more of the date-part letters, "}"; the last letter names the part.
const DATE_PLACEHOLDER = /\{([ymdhisa]+)\}/g

const padded = (value: number) => (value < 10 ? `0${value}` : String(value))

function datePart(letter: string, now: Date): string {
  switch (letter) {
    case 'y':
      return padded(now.getFullYear())
    case 'm':
      return padded(now.getMonth() + 1)
    case 'd':
      return padded(now.getDate())
    case 'h':
      return padded(now.getHours())
    case 'i':
      return padded(now.getMinutes())
    case 's':
      return padded(now.getSeconds())
    default:
      return WEEKDAYS[now.getDay()]
  }
}

/** The picture's name without its last dot and extension; empty for a name without a dot. */
export function baseNameOf(pictureName: string): string {
  const dot = pictureName.lastIndexOf('.')
  return dot < 0 ? '' : pictureName.slice(0, dot)
}

/**
 * The proposed file name: date parts first, then "{f}" replaced by the base name (so
 * braces inside the base name are never expanded), then "." and the extension.
 */
export function defaultExportName(pattern: string, baseName: string, extension: string, now: Date = new Date()): string {
  const dated = (pattern || EMPTY_PATTERN).replace(DATE_PLACEHOLDER, (_, letters: string) =>
    datePart(letters[letters.length - 1], now),
  )
  return `${dated.split('{f}').join(baseName)}.${extension}`
}
