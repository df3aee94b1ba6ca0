// The per-test life of the fake native side: debug output kept quiet, the fake
// removed and the locale put back after every test.
import { afterEach, beforeEach, vi } from 'vitest'
import { setLocale } from '@/i18n'
import type { FakeNative } from './native'

/** Registers the hooks; tests put the fake they make into `slot.native`. */
export function withFakeNative(): { native?: FakeNative } {
  const slot: { native?: FakeNative } = {}
  beforeEach(() => {
    vi.spyOn(console, 'debug').mockImplementation(() => {})
  })
  afterEach(() => {
    slot.native?.restore()
    slot.native = undefined
    setLocale('en')
    vi.restoreAllMocks()
  })
  return slot
}

/** What a pending result failed with; undefined when it succeeded. */
export const failureOf = (promise: Promise<unknown>) => promise.then(() => undefined, (error: unknown) => error)
