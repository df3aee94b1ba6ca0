// The page's side of a worker: started on the first request (or when asked to start
// early), one request at a time in flight per id. Every request gets an answer: the
// worker's, a failure when the worker breaks, or a time-out, after which the worker is
// replaced by a fresh one, so a caller never waits forever. A worker given an idle time
// is ended once it has had nothing to do for that long, which hands its whole heap (a
// WebAssembly memory only ever grows) back to the system; the next request starts a
// fresh one.
import type { WorkerMessage, WorkerReply } from './protocol'

/**
 * How long the screens' picture workers stay after their last picture: long enough for a
 * series of captures a few seconds apart, short enough that the tray app is light again
 * soon after the user is done.
 */
export const PICTURE_WORKER_IDLE_MS = 30_000

export interface WorkerClientOptions<Ready> {
  /** Named in failures and in the debug output. */
  name: string
  create: () => Worker
  /** Longest wait for one answer. */
  timeoutMs: number
  /** The worker's notice that it has loaded what it needs; its facts come with it. */
  onReady?: (facts: Ready) => void
  /** Ends the worker after this long with no request in flight; kept for the page's life when absent. */
  idleMs?: number
}

export interface WorkerClient<Request, Ready = unknown> {
  /** Starts the worker now, without waiting for it; later requests reuse it. */
  start(): void
  /** Resolves when the worker has said it is ready (starting it when needed); rejects when it breaks. */
  ready(): Promise<Ready>
  request<Value>(message: Request, transfer?: Transferable[]): Promise<Value>
}

export function workerClient<Request extends object, Ready = unknown>(options: WorkerClientOptions<Ready>): WorkerClient<Request, Ready> {
  let worker: Worker | undefined
  let readyState: { promise: Promise<Ready>; resolve: (facts: Ready) => void; reject: (error: Error) => void } | undefined
  let nextId = 1
  const waiting = new Map<number, (reply: WorkerReply) => void>()
  let loading = false
  let idleTimer: ReturnType<typeof setTimeout> | undefined

  /** Counts the idle time afresh from now, when the worker is loaded and has nothing in flight. */
  function restartIdle() {
    clearTimeout(idleTimer)
    idleTimer = undefined
    if (options.idleMs === undefined || !worker || loading || waiting.size > 0) return
    const idle = worker
    idleTimer = setTimeout(() => {
      if (worker !== idle || waiting.size > 0) return
      console.debug(`${options.name} ended after ${Math.round(options.idleMs! / 1000)} s idle`)
      idle.terminate()
      worker = undefined
      readyState = undefined
    }, options.idleMs)
  }

  function settleAll(error: string) {
    for (const [id, resolve] of [...waiting]) {
      waiting.delete(id)
      resolve({ id, ok: false, error })
    }
  }

  function drop(target: Worker, error: string) {
    target.terminate()
    if (worker !== target) return
    worker = undefined
    loading = false
    clearTimeout(idleTimer)
    readyState?.reject(new Error(error))
    readyState = undefined
    settleAll(error)
  }

  function current(): Worker {
    if (worker) return worker
    const started = performance.now()
    let resolve!: (facts: Ready) => void
    let reject!: (error: Error) => void
    const promise = new Promise<Ready>((res, rej) => ((resolve = res), (reject = rej)))
    // A start that fails is seen by whoever waits for it; nobody waiting is no failure.
    promise.catch(() => {})
    readyState = { promise, resolve, reject }
    const created = options.create()
    created.onmessage = (event: MessageEvent<WorkerMessage<Ready>>) => {
      const message = event.data
      if ('ready' in message) {
        console.debug(`${options.name} ready in ${Math.round(performance.now() - started)} ms`)
        if (!message.ready) return drop(created, message.error || `The ${options.name} failed to start.`)
        loading = false
        readyState?.resolve(message.facts)
        restartIdle()
        return
      }
      const answer = waiting.get(message.id)
      waiting.delete(message.id)
      answer?.(message)
      restartIdle()
    }
    // A worker that fails to load or breaks answers every waiting request at once.
    created.onerror = (event) => {
      event.preventDefault()
      drop(created, event.message || `The ${options.name} failed.`)
    }
    worker = created
    loading = true
    return created
  }

  return {
    start() {
      current()
    },
    ready() {
      current()
      return readyState!.promise
    },
    request<Value>(message: Request, transfer: Transferable[] = []): Promise<Value> {
      const target = current()
      const id = nextId++
      clearTimeout(idleTimer)
      return new Promise<Value>((resolve, reject) => {
        const timer = setTimeout(() => {
          waiting.delete(id)
          // A worker stuck on one request would hold every later one: start afresh.
          drop(target, `The ${options.name} did not answer in time.`)
          reject(new Error(`The ${options.name} did not answer in time.`))
        }, options.timeoutMs)
        waiting.set(id, (reply) => {
          clearTimeout(timer)
          if (reply.ok) resolve(reply.value as Value)
          else reject(new Error(reply.error))
        })
        target.postMessage({ ...message, id }, transfer)
      })
    },
  }
}
