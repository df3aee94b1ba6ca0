// Steps every picture screen shares on the way into its list: the open dialog and
// turning a read picture into a list entry.
import { dialogs, log } from '@/frame'
import { pictureKey, preparePicture, type ReadPicture } from '@/intake'
import { failureText } from '@/transport/errors'
import type { NewImage } from './useImageList'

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
export async function choosePaths(multiple: boolean, extensions: string[]): Promise<string[]> {
  let chosen: string | string[] | null
  try {
    chosen = await dialogs.open({ multiple, directory: false, filters: [{ name: '*', extensions }] })
  } catch (error) {
    log.warn('open dialog err', failureText(error))
    return []
  }
  const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen]
  return multiple ? paths : paths.slice(0, 1)
}
