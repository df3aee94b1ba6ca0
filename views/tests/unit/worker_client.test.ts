// @vitest-environment node
// The page's side of a worker: an idle worker is ended (its heap goes with it) and the
// next request starts a fresh one; a worker that is loading or answering is never ended.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { workerClient } from '@/workers/client'

/** A stand-in worker that loads when told and answers each request when told. */
class FakeWorker {
  static made: FakeWorker[] = []
  onmessage: ((event: { data: unknown }) => void) | null = null
  onerror: ((event: unknown) => void) | null = null
  terminated = false
  requests: { id: number }[] = []
  constructor() {
    FakeWorker.made.push(this)
  }
  postMessage(message: { id: number }) {
    this.requests.push(message)
  }
  terminate() {
    this.terminated = true
  }
  load() {
    this.onmessage?.({ data: { ready: true, facts: {} } })
  }
  answer(value: unknown) {
    const request = this.requests.shift()!
    this.onmessage?.({ data: { id: request.id, ok: true, value } })
  }
}

const IDLE_MS = 30_000

function client() {
  return workerClient<{ picture: string }>({
    name: 'test worker',
    create: () => new FakeWorker() as unknown as Worker,
    timeoutMs: 600_000,
    idleMs: IDLE_MS,
  })
}

beforeEach(() => {
  FakeWorker.made = []
  vi.useFakeTimers()
  vi.spyOn(console, 'debug').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('a worker with an idle time', () => {
  it('is ended after being idle that long, and the next request starts a fresh one that answers', async () => {
    const worker = client()
    const first = worker.request<string>({ picture: 'a' })
    const [one] = FakeWorker.made
    one.load()
    one.answer('text a')
    await expect(first).resolves.toBe('text a')
    vi.advanceTimersByTime(IDLE_MS - 1)
    expect(one.terminated).toBe(false)
    vi.advanceTimersByTime(1)
    expect(one.terminated).toBe(true)

    const second = worker.request<string>({ picture: 'b' })
    expect(FakeWorker.made).toHaveLength(2)
    FakeWorker.made[1].load()
    FakeWorker.made[1].answer('text b')
    await expect(second).resolves.toBe('text b')
  })

  it('is never ended while it loads or while a request is in flight, however long they take', async () => {
    const worker = client()
    const pending = worker.request<string>({ picture: 'slow' })
    const [one] = FakeWorker.made
    vi.advanceTimersByTime(IDLE_MS * 2)
    one.load()
    vi.advanceTimersByTime(IDLE_MS * 2)
    expect(one.terminated).toBe(false)
    one.answer('done')
    await expect(pending).resolves.toBe('done')
  })

  it('counts the idle time from the last answer, so a series of pictures keeps one worker', async () => {
    const worker = client()
    worker.start()
    const [one] = FakeWorker.made
    one.load()
    for (let i = 0; i < 5; i++) {
      vi.advanceTimersByTime(IDLE_MS - 1000)
      const answer = worker.request<number>({ picture: String(i) })
      one.answer(i)
      await expect(answer).resolves.toBe(i)
    }
    expect(FakeWorker.made).toHaveLength(1)
    expect(one.terminated).toBe(false)
  })

  it('started early and never asked anything, it is ended too', () => {
    const worker = client()
    worker.start()
    FakeWorker.made[0].load()
    vi.advanceTimersByTime(IDLE_MS)
    expect(FakeWorker.made[0].terminated).toBe(true)
  })
})
