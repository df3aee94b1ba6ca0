// Steps every picture screen shares on the way into its list: the open dialog, turning
// a read picture into a list entry, and telling the user which offered files were skipped.
import { dialogs, log, notices } from '@/frame'
import { t } from '@/i18n'
import { pictureKey, preparePicture, type ReadPicture } from '@/intake'
import { failureText } from '@/transport/errors'
import type { NewImage } from './useImageList'

/** Why a file of an offer was not taken. */
export type SkipReason = 'unsupported' | 'unreadable'

/** A file of an offer that was not taken, by the name the user knows it by. */
export interface SkippedFile {
  name: string
  reason: SkipReason
}

/** How long the notice of skipped files stays: it names files, which takes a moment to read. */
const SKIPPED_NOTICE_MS = 4000

const REASON_KEYS: Readonly<Record<SkippedFile['reason'], string>> = {
  unsupported: 'app.skip_unsupported',
  unreadable: 'app.skip_unreadable',
}

/** The notice's text: the files that were not added, each with its reason, in the current language. */
export function skippedText(files: readonly SkippedFile[]): string {
  return `${t('app.skipped_files')} ${files.map((file) => `${file.name} (${t(REASON_KEYS[file.reason])})`).join(', ')}`
}

/** Names the skipped files of one offer in one notice, and in the log. */
export function reportSkipped(files: readonly SkippedFile[]): void {
  if (files.length === 0) return
  log.warn('files skipped', files)
  notices.warning(skippedText(files), { duration: SKIPPED_NOTICE_MS })
}

/** Prepares a read picture and keys it by its original bytes; null (logged) when it cannot be prepared. */
export async function listEntry(picture: ReadPicture): Promise<NewImage | null> {
  let prepared: string
  try {
    prepared = await preparePicture(picture.dataUrl)
  } catch (error) {
    log.warn('compressImage err', picture.name, failureText(error))
    return null
  }
  return { hash: await pictureKey(picture.dataUrl), name: picture.name, dataUrl: prepared }
}

/** The open dialog with one filter; the chosen paths, none when cancelled or failed (logged). */
export async function choosePaths(multiple: boolean, extensions: string[], filterName = '*'): Promise<string[]> {
  let chosen: string | string[] | null
  try {
    chosen = await dialogs.open({ multiple, directory: false, filters: [{ name: filterName, extensions }] })
  } catch (error) {
    log.warn('open dialog err', failureText(error))
    return []
  }
  const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen]
  return multiple ? paths : paths.slice(0, 1)
}
