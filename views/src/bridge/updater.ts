// The shell's updater (`plugin:updater|…`): looks for a newer signed package at the
// deployment's update endpoint and installs it in place of the running app's files.
import { invoke } from './index'

export interface UpdateInfo {
  version: string
  notes: string
  date: string
}

export const updater = {
  /** The update the endpoint offers when it is newer than this app, else null. */
  check: () => invoke<UpdateInfo | null>('plugin:updater|check'),
  /** Downloads, verifies and installs the update found by the last check. */
  install: () => invoke<null>('plugin:updater|install'),
}
