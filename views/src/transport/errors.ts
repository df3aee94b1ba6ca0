// Failure kinds shared by every view. Views tell them apart by `name`, not by type,
// because a failure may cross module copies and plain texts travel the same way.

export type ErrData = Record<string, unknown>

/** A failure whose message is meant for the user. */
export class CustomErr extends Error {
  data: ErrData
  constructor(message = '', data: ErrData = {}) {
    super(message)
    this.name = 'CustomErr'
    this.data = data
  }
}

/** Ends a chain of steps; whoever receives it shows nothing. */
export class ChainBreakErr extends Error {
  data: ErrData
  constructor(message = '', data: ErrData = {}) {
    super(message)
    this.name = 'ChainBreakErr'
    this.data = data
  }
}

export const isCustomErr = (error: unknown): error is CustomErr =>
  !!error && typeof error === 'object' && (error as { name?: unknown }).name === 'CustomErr'

export const isChainBreakErr = (error: unknown): error is ChainBreakErr =>
  !!error && typeof error === 'object' && (error as { name?: unknown }).name === 'ChainBreakErr'

/** The text a view shows for a failure: its `message` when it has one, else its text form. */
export function failureText(error: unknown): string {
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message
    if (typeof message === 'string') return message
  }
  return String(error)
}
