// Picture intake: every recognition screen reads, downloads, prepares and keys its
// pictures through these functions.
export { isWebAddress, decodeEntities, downloadName } from './address'
export { firstImageSource } from './html'
export { isImageDataUrl, isPdfDataUrl, mediaTypeOf } from './kinds'
export { madeUpName, extensionOf } from './names'
export { pictureKey } from './key'
export {
  readFile,
  readPath,
  readAddress,
  downloadPicture,
  fileToDataUrl,
  baseNameOfPath,
  READ_FAILED,
  DOWNLOAD_FAILED,
  ADDRESS_REFUSED,
  type ReadPicture,
} from './read'
export { preparePictureHere, targetSize, takeOrientation, turnOf, NOT_AN_IMAGE, LOAD_FAILED } from './prepare'
export { preparePicture } from './preparer'
