// The clipboard (`plugin:clipboard|write_text`).
import { invoke } from './index'

export const writeText = (text: string) => invoke<null>('plugin:clipboard|write_text', { text })
