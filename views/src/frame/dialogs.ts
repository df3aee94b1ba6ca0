// Native message boxes and file dialogs. A message box has an empty title unless the
// caller names one, so the window's own name is not repeated in it.
import { dialog, type MessageOptions } from '@/bridge/dialog'

export const message = (text: string, options: MessageOptions = {}) => dialog.message(text, { title: '', ...options })

export const { ask, confirm, open, save } = dialog

export const dialogs = { message, ask, confirm, open, save }
