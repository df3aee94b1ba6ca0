// The settings store plug-in (`plugin:store|…`); every call names the store file.
import { invoke, listen, type JsonValue } from './index'

export const SETTINGS_PATH = 'settings.json'

export interface StoreChange {
  path: string
  key: string
  value: JsonValue
}

const call = <T>(op: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:store|${op}`, { path: SETTINGS_PATH, ...args })

export const store = {
  get: <T = JsonValue>(key: string) => call<T | null>('get', { key }),
  set: (key: string, value: JsonValue) => call<null>('set', { key, value }),
  has: (key: string) => call<boolean>('has', { key }),
  delete: (key: string) => call<boolean>('delete', { key }),
  clear: () => call<null>('clear'),
  reset: () => call<null>('reset'),
  keys: () => call<string[]>('keys'),
  values: () => call<JsonValue[]>('values'),
  entries: () => call<[string, JsonValue][]>('entries'),
  length: () => call<number>('length'),
  load: () => call<null>('load'),
  save: () => call<null>('save'),
  onChange: (handler: (change: StoreChange) => void) => listen<StoreChange>('store://change', handler),
}
