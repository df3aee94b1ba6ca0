// System facts (`plugin:os|info`).
import { invoke } from './index'

export interface OsInfo {
  platform: string
  arch: string
  version: string
}

export const osInfo = () => invoke<OsInfo>('plugin:os|info')
