// Window operations (`plugin:window|…`). Without `label` they act on the calling window.
import { invoke } from './index'

const call = <T>(op: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:window|${op}`, args)

export const appWindow = {
  show: (label?: string) => call<null>('show', { label }),
  hide: (label?: string) => call<null>('hide', { label }),
  unminimize: (label?: string) => call<null>('unminimize', { label }),
  minimize: (label?: string) => call<null>('minimize', { label }),
  setFocus: (label?: string) => call<null>('set_focus', { label }),
  close: (label?: string) => call<null>('close', { label }),
  setTitle: (title: string, label?: string) => call<null>('set_title', { title, label }),
  title: (label?: string) => call<string>('title', { label }),
  setAlwaysOnTop: (onTop: boolean, label?: string) => call<null>('set_always_on_top', { onTop, label }),
  isVisible: (label?: string) => call<boolean>('is_visible', { label }),
  isMinimized: (label?: string) => call<boolean>('is_minimized', { label }),
  labels: () => call<string[]>('labels'),
  startDragging: (label?: string) => call<null>('start_dragging', { label }),
}
