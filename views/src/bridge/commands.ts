// Typed wrappers for the program's own commands.
import { invoke } from './index'

export const gRead = (key: string) => invoke<string | null>('g_read', { key })
export const gInsert = (key: string, value: string) => invoke<null>('g_insert', { key, value })
export const showWindow = (label: string) => invoke<null>('show_window', { label })
export const showLoginWindow = (section: string, service: string) =>
  invoke<null>('show_login_window', { section, service })
export const makeSignature = (json: string) => invoke<string>('make_signature', { json })
export const triggerGlobal = (event: string, payload: string) =>
  invoke<string>('trigger_global', { event, payload })
export const saveFileB64 = (file: string, b64: string) => invoke<null>('save_file_b64', { file, b64 })
export const readFileString = (file: string) => invoke<string>('read_file_string', { file })
export const readFileDataUrl = (file: string) => invoke<string>('read_file_dataurl', { file })
export const setTrayIcon = (isProcessing: boolean) => invoke<null>('set_tray_icon', { isProcessing })
export const updateTrayLocale = (locale: string) => invoke<null>('update_tray_locale', { locale })
export const localOcr = (lang: string, dataurl: string) => invoke<string>('local_ocr', { lang, dataurl })
export const setCaptureShortcut = (shortcut: string) => invoke<string>('set_capture_shortcut', { shortcut })
export const setToggleWindowVisibleShortcut = (label: string, shortcut: string) =>
  invoke<string>('set_toggle_window_visible_shortcut', { label, shortcut })

/** The local recognition server as the native side runs it. */
export interface LocalServerStatus {
  state: 'off' | 'running' | 'failed'
  address: string
  port: number
  /** The address to open from this computer; empty while off. */
  url: string
  loopback: boolean
  /** Why it could not start; empty unless failed. */
  error: string
}
export const localServerStatus = () => invoke<LocalServerStatus>('local_server_status', {})
export const localServerToken = () => invoke<string>('local_server_token', {})
/** Sent to every window whenever the local server starts, stops or fails to start. */
export const LOCAL_SERVER_EVENT = 'lumecta://local_server'
