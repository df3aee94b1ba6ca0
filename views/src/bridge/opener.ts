// Opens an http or https address in the system browser (`plugin:opener|open_url`).
import { invoke } from './index'

export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url })
