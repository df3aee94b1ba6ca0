// The recognition core the screens use: one call per kind from picture to result,
// the authorisation calls and batches, and the adapter registry underneath.
export { recognizeText, recognizeTable, recognizeLatex, recognizeLocalText, imageBase64, type RecognizeOptions } from './recognize'
export {
  authoriseText,
  authoriseTable,
  authoriseLatex,
  newBatch,
  makeBatchId,
  makeBatchNonce,
  abbreviateBase64,
  grantedData,
} from './authorise'
export {
  adapters,
  getAdapter,
  prepareTableSign,
  prepareLatexBody,
  breakBase64Lines,
  REQUEST_FAILED_KEYS,
  BAIDU_ERRORS,
  YOUDAO_ERRORS,
  XUNFEI_ERRORS,
  UNKNOWN_ERROR,
  FORMULA_FAILED,
  type AdapterRegistry,
  type TextAdapter,
  type TableAdapter,
  type LatexAdapter,
  type TableSign,
  type LatexBody,
} from './adapters'
export type {
  LineRecord,
  LineLocation,
  Point,
  TextResult,
  TableResult,
  FormulaResult,
  RecognitionKind,
  Authorisation,
} from './types'
