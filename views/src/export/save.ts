// The one save flow of every result file: the default name from the user's pattern,
// the platform's save dialog, then `save_file_b64`. Cancelling is quiet; success shows
// the notice `app.save_success`; a failure shows its message in a message box.
import { saveFileB64 } from '@/bridge/commands'
import { dialogs } from '@/frame/dialogs'
import { notices } from '@/frame/notices'
import { t } from '@/i18n'
import { settings } from '@/settings'
import { failureText } from '@/transport/errors'
import { DEFAULT_NAME_PATTERN, baseNameOf, defaultExportName } from './names'
import { textToDocx, textToTxt } from './encode'

export type ExportExtension = 'txt' | 'docx' | 'xlsx'
export type SaveOutcome = 'saved' | 'cancelled' | 'failed'

async function namePattern(): Promise<string> {
  try {
    const stored = await settings.get<string>('export_file_name_format')
    return typeof stored === 'string' ? stored : DEFAULT_NAME_PATTERN
  } catch {
    return DEFAULT_NAME_PATTERN
  }
}

export interface SaveOptions {
  /** The success notice's text; `app.save_success` unless a screen names its own. */
  successMessage?: string
}

/** Saves Base64 content under a name the user picks; resolves with what happened. */
export async function saveExport(
  b64: string,
  baseName: string,
  extension: ExportExtension | string,
  options: SaveOptions = {},
): Promise<SaveOutcome> {
  try {
    const defaultPath = defaultExportName(await namePattern(), baseName, extension)
    const path = await dialogs.save({ defaultPath, filters: [{ name: '*', extensions: [extension] }] })
    if (path === null || path === undefined || path === '') return 'cancelled'
    await saveFileB64(path, b64)
  } catch (error) {
    console.debug('export failed', error)
    try {
      await dialogs.message(failureText(error), { kind: 'error' })
    } catch (shown) {
      console.debug('message box failed', shown)
    }
    return 'failed'
  }
  notices.success(options.successMessage ?? t('app.save_success'))
  return 'saved'
}

/** Saves a recognised text as TXT or DOCX, named after the picture it came from. */
export async function exportText(text: string, pictureName: string, extension: 'txt' | 'docx'): Promise<SaveOutcome> {
  let b64: string
  try {
    b64 = extension === 'txt' ? textToTxt(text) : await textToDocx(text)
  } catch (error) {
    await dialogs.message(failureText(error), { kind: 'error' }).catch(() => {})
    return 'failed'
  }
  return saveExport(b64, baseNameOf(pictureName), extension)
}
