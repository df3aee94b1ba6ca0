// The running app's own facts and its end (`plugin:app|…`).
import { invoke } from './index'

export const app = {
  version: () => invoke<string>('plugin:app|version'),
  /** Ends the process with `code`. */
  exit: (code = 0) => invoke<null>('plugin:app|exit', { code }),
  /** Starts the app's (possibly just updated) executable again in place of this process. */
  restart: () => invoke<null>('plugin:app|restart'),
}
