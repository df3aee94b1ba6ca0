// The intake of the screens that take pictures only (formula, table): the image text
// screen's intake with no PDF import and no spinner; a dropped PDF is named as skipped.
import { reportSkipped } from '@/components/pictureIntake'
import { log } from '@/frame'
import { readAddress, readFile, readPath } from '@/intake'
import { createIntake, PICTURE_TYPES, type IntakeDeps } from '@/screens/image_text/intake'

export function createPictureOnlyIntake(deps: Pick<IntakeDeps, 'accepts' | 'refuse' | 'addImage'>) {
  return createIntake({
    ...deps,
    readFile,
    readPath,
    readAddress,
    // A PDF that arrives by a paste is skipped (a dropped one is not read at all).
    importPdf: async (picture) => log.warn('pdf not taken', picture.name),
    withSpinner: (work) => work(),
    log: (message, ...extras) => log.warn(message, ...extras),
    dropTypes: PICTURE_TYPES,
    skipped: reportSkipped,
  })
}
