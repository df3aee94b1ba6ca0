// The guide's picture cycle: pictures 0 and 1 stay one second each, picture 2 four
// seconds (a three-second pause, then the first tick of a new one-second timer).
export const STEP_MS = 1000
export const PAUSE_MS = 3000

export interface Timers {
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(id: unknown): void
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(id: unknown): void
}

const globalTimers: Timers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
}

/** Starts the cycle; `onStep` hears every new step. Returns the function that stops it. */
export function startCycle(onStep: (step: number) => void, timers: Timers = globalTimers): () => void {
  let step = 0
  let interval: unknown = null
  let pause: unknown = null
  const tick = () => {
    step = (step + 1) % 3
    onStep(step)
    if (step === 2) {
      timers.clearInterval(interval)
      interval = null
      pause = timers.setTimeout(() => {
        pause = null
        interval = timers.setInterval(tick, STEP_MS)
      }, PAUSE_MS)
    }
  }
  interval = timers.setInterval(tick, STEP_MS)
  return () => {
    if (interval !== null) timers.clearInterval(interval)
    if (pause !== null) timers.clearTimeout(pause)
    interval = pause = null
  }
}
