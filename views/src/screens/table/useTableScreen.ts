// The table screen's workings apart from its look: one picture at a time (a new one
// replaces it, the same one changes nothing), recognised through the table provider,
// its workbook read into grids and CSV for the viewer.
import { useImageList } from '@/components/useImageList'
import type { ReadPicture } from '@/intake'
import { choosePaths, listEntry } from '@/components/pictureIntake'
import { recognizeTable, type TableResult } from '@/recognition'
import { showFailure } from '@/screens/image_text/useImageTextScreen'
import { createPictureOnlyIntake } from '@/screens/pictureOnlyIntake'
import { PICTURE_EXTENSIONS } from '@/screens/image_text/intake'
import { t } from '@/i18n'
import { readSheets, type Sheet } from '@/screens/quick/table'

/** The select dialog's extensions: pictures only. */
export const TABLE_EXTENSIONS = PICTURE_EXTENSIONS

type ExcelModule = Parameters<typeof readSheets>[0]
let excel: Promise<ExcelModule> | undefined

/** ExcelJS, loaded with the first workbook shown. */
function loadExcel(): Promise<ExcelModule> {
  excel ??= import('exceljs').then((module) => (module as unknown as { default?: ExcelModule }).default ?? (module as unknown as ExcelModule))
  excel.catch(() => (excel = undefined))
  return excel
}

/** The sheets of a result's workbook; none for an empty result. Rejects for bytes that are no workbook. */
export async function workbookSheets(result: Partial<TableResult> | undefined): Promise<Sheet[]> {
  const base64 = typeof result?.base64 === 'string' ? result.base64 : ''
  if (!base64) return []
  return readSheets(await loadExcel(), base64)
}

export function useTableScreen() {
  const list = useImageList<TableResult>({
    recognise: (dataUrl) => recognizeTable(dataUrl),
    onFailure: (error) => showFailure(error),
  })

  /** Lists a picture in place of the current one; the same picture again changes nothing. */
  async function addImage(picture: ReadPicture): Promise<boolean> {
    const entry = await listEntry(picture)
    if (!entry) return false
    if (list.images[entry.hash]) return true
    list.clear()
    list.add(entry)
    return true
  }

  // No count limit: a new picture replaces the listed one.
  const intake = createPictureOnlyIntake({ accepts: () => true, refuse: () => {}, addImage })

  /** A drop is used only when it carries exactly one file. */
  async function dropFiles(files: readonly File[]): Promise<void> {
    if (files.length !== 1) return
    await intake.offerFiles(files)
  }

  async function selectFile(): Promise<void> {
    // This dialog's filter has a name of its own (the other screens' filters are named "*").
    await intake.offerPaths(await choosePaths(false, TABLE_EXTENSIONS, t('app.filter_pictures')))
  }

  /** "Begin Convert": the picture when it is not successful, never as a batch. */
  async function beginConvert(): Promise<void> {
    const record = list.ordered.value[0]
    if (record && !record.isSuccess) await list.recogniseOne(record.hash)
  }

  return { list, intake, dropFiles, selectFile, beginConvert }
}
