// Reading pictures into named data URLs: files from a drop or a paste, paths from the
// open dialog, and web addresses downloaded through the service transport.
import { windowInfo } from '@/bridge'
import { readFileDataUrl } from '@/bridge/commands'
import { get, type HttpResponse } from '@/transport'
import { downloadName } from './address'

/** A picture as read: its display name, a size and its data URL. */
export interface ReadPicture {
  name: string
  /** The file's byte size for files; the data URL's length for paths. */
  size: number
  dataUrl: string
}

export const READ_FAILED = 'FileReader failed read dataUrl'
export const DOWNLOAD_FAILED = 'Failed to get url to dataurl'
export const ADDRESS_REFUSED = 'The address contains white space or control characters'

/** A file's bytes as a data URL of its own media type. */
export function fileToDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => {
      if (typeof reader.result === 'string') resolve(reader.result)
      else reject(new Error(READ_FAILED))
    }
    reader.onerror = () => reject(new Error(READ_FAILED))
    reader.onabort = () => reject(new Error(READ_FAILED))
    try {
      reader.readAsDataURL(file)
    } catch {
      reject(new Error(READ_FAILED))
    }
  })
}

/** Reads a dropped or pasted file; `name` and `size` are the file's own. */
export async function readFile(file: File): Promise<ReadPicture> {
  const dataUrl = await fileToDataUrl(file)
  return { name: file.name, size: file.size, dataUrl }
}

/** The last component of a path, split at the platform's separator. */
export function baseNameOfPath(path: string, platform = windowInfo().platform): string {
  const separator = platform === 'windows' ? '\\' : '/'
  return path.split(separator).pop() ?? path
}

/** Reads a path chosen in the open dialog through the shell. */
export async function readPath(path: string): Promise<ReadPicture> {
  const dataUrl = await readFileDataUrl(path)
  return { name: baseNameOfPath(path), size: dataUrl.length, dataUrl }
}

// White space and control characters have no place in an address sent out; the
// address test lets a single one through after the first character of the host.
const UNSENDABLE = /[\s\u0000-\u001f\u007f-\u009f]/

function statusOf(error: unknown): number | undefined {
  const response = error && typeof error === 'object' ? (error as { response?: HttpResponse }).response : undefined
  return typeof response?.status === 'number' ? response.status : undefined
}

/**
 * Downloads a web address as a file named by the download rule; its media type is the
 * reply's. Any status other than 200 fails with "Failed to get url to dataurl".
 */
export async function downloadPicture(address: string, now?: Date): Promise<File> {
  if (UNSENDABLE.test(address)) throw new Error(ADDRESS_REFUSED)
  let response: HttpResponse<ArrayBuffer>
  try {
    response = await get<HttpResponse<ArrayBuffer>>(address, { responseType: 'arraybuffer' })
  } catch (error) {
    if (statusOf(error) !== undefined) throw new Error(DOWNLOAD_FAILED)
    throw error
  }
  if (response.status !== 200) throw new Error(DOWNLOAD_FAILED)
  // The media type without parameters, so that the data URL keeps its plain form.
  const mediaType = (response.headers['content-type'] ?? '').split(';', 1)[0].trim().toLowerCase()
  const type = mediaType || 'application/octet-stream'
  return new File([response.data], downloadName(address, type, now), { type })
}

/** Downloads a web address and reads it like a dropped file. */
export async function readAddress(address: string): Promise<ReadPicture> {
  return readFile(await downloadPicture(address))
}
