import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { startCycle } from '@/screens/permissions/cycle'
import { createSubmitter, type LoginSteps } from '@/screens/login/submit'
import { CustomErr } from '@/transport'

describe('permissions picture cycle', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('shows 0 for 1 s, 1 for 1 s, 2 for 4 s, in a loop', () => {
    let step = 0
    const stop = startCycle((next) => (step = next))
    const seen: number[] = []
    for (let second = 0; second < 8; second++) {
      seen.push(step)
      vi.advanceTimersByTime(1000)
    }
    seen.push(step)
    // Seconds 0..8: 0, 1, 2, 2, 2, 2, 0, 1, then 2 is up again at 8 s.
    expect(seen).toEqual([0, 1, 2, 2, 2, 2, 0, 1, 2])
    stop()
    vi.advanceTimersByTime(10000)
    expect(step).toBe(2)
  })
})

describe('login submit', () => {
  function steps(login: LoginSteps['login']) {
    const calls: string[] = []
    const s: LoginSteps = {
      login: vi.fn(login),
      hide: async () => calls.push('hide'),
      showSettings: async () => calls.push('show settings'),
      close: async () => calls.push('close'),
      message: async (text) => calls.push(`message ${text}`),
    }
    return { s, calls }
  }

  it('sends one request for two quick submits, then hides, shows settings and closes', async () => {
    let finish: () => void = () => {}
    const { s, calls } = steps(() => new Promise<void>((resolve) => (finish = resolve)))
    const flight: boolean[] = []
    const submit = createSubmitter((flag) => flight.push(flag), s)
    const first = submit(' a@b.c ', 'pw')
    await submit(' a@b.c ', 'pw')
    finish()
    await first
    expect(s.login).toHaveBeenCalledTimes(1)
    expect(s.login).toHaveBeenCalledWith(' a@b.c ', 'pw')
    expect(calls).toEqual(['hide', 'show settings', 'close'])
    expect(flight).toEqual([true, false])
  })

  it('shows the failure and stays open; the next submit goes out again', async () => {
    const { s, calls } = steps(async () => {
      throw new CustomErr('wrong password')
    })
    const submit = createSubmitter(() => {}, s)
    await submit('13800000000', 'x')
    await submit('13800000000', 'x')
    expect(calls).toEqual(['message wrong password', 'message wrong password'])
  })
})
