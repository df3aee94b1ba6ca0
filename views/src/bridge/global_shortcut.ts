// The shell's global-shortcut facility (`plugin:global_shortcut|…`). Registering is
// done by the program's own commands; releasing one is done here.
import { invoke } from './index'

export const globalShortcut = {
  /** Releases `shortcut` (an accelerator text); one not registered is no error. */
  unregister: (shortcut: string) => invoke<null>('plugin:global_shortcut|unregister', { shortcut }),
}
