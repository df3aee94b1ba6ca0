// The formula screen's workings apart from its look: up to 50 pictures, no PDF, and
// recognition through the formula provider, several pictures at once as a batch.
import { useImageList } from '@/components/useImageList'
import { dialogs } from '@/frame'
import { t } from '@/i18n'
import type { ReadPicture } from '@/intake'
import { choosePaths, listEntry } from '@/components/pictureIntake'
import { makeBatchId, newBatch, recognizeLatex, type FormulaResult } from '@/recognition'
import { showFailure } from '@/screens/image_text/useImageTextScreen'
import { createPictureOnlyIntake } from '@/screens/pictureOnlyIntake'
import { PICTURE_EXTENSIONS } from '@/screens/image_text/intake'

/** The select dialog's extensions: pictures only. */
export const FORMULA_EXTENSIONS = PICTURE_EXTENSIONS

export function useFormulaScreen() {
  const list = useImageList<FormulaResult>({
    recognise: (dataUrl, { batchId }) => recognizeLatex(dataUrl, batchId ? { batchId } : {}),
    onFailure: (error) => showFailure(error),
  })

  async function addImage(picture: ReadPicture): Promise<boolean> {
    const entry = await listEntry(picture)
    if (entry) list.add(entry)
    return entry !== null
  }

  const intake = createPictureOnlyIntake({
    accepts: (offered) => list.accepts(offered),
    refuse: () => {
      dialogs.message(t('latex.error_size'), { kind: 'warning' }).catch((error: unknown) => console.debug('message box', error))
    },
    addImage,
  })

  async function selectFiles(): Promise<void> {
    await intake.offerPaths(await choosePaths(true, FORMULA_EXTENSIONS))
  }

  /** "Begin Convert": a batch (id and count, no nonce) whenever more than one picture is not successful. */
  async function beginConvert(): Promise<void> {
    try {
      await list.runAll({ offline: false, openBatch: (count) => newBatch(makeBatchId(), count) })
    } catch (error) {
      showFailure(error)
    }
  }

  return { list, intake, selectFiles, beginConvert }
}
