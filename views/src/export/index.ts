// Result files: default names, the save flow, TXT and DOCX.
export { defaultExportName, baseNameOf, DEFAULT_NAME_PATTERN, EMPTY_PATTERN } from './names'
export { textToTxt, textToDocx, DOCX_LAYOUT } from './encode'
export { saveExport, exportText, type ExportExtension, type SaveOutcome, type SaveOptions } from './save'
