// Native message boxes and file dialogs (`plugin:dialog|…`), owned by the calling window.
import { invoke } from './index'

export type MessageKind = 'info' | 'warning' | 'error'

export interface MessageOptions {
  title?: string
  kind?: MessageKind
}

export interface AskOptions {
  title?: string
  okLabel?: string
  cancelLabel?: string
}

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenOptions {
  title?: string
  multiple?: boolean
  directory?: boolean
  filters?: DialogFilter[]
  defaultPath?: string
}

export interface SaveOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
}

export const dialog = {
  message: (message: string, options: MessageOptions = {}) =>
    invoke<null>('plugin:dialog|message', { message, ...options }),
  ask: (message: string, options: AskOptions = {}) => invoke<boolean>('plugin:dialog|ask', { message, ...options }),
  confirm: (message: string, options: AskOptions = {}) =>
    invoke<boolean>('plugin:dialog|confirm', { message, ...options }),
  open: (options: OpenOptions = {}) => invoke<string | string[] | null>('plugin:dialog|open', { ...options }),
  save: (options: SaveOptions = {}) => invoke<string | null>('plugin:dialog|save', { ...options }),
}
